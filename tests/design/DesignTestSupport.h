#pragma once
// What the design-time package's tests share: a settings store in memory, a recorder of message
// boxes, a recorder standing in for the desktop's opener, and the update server peer.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/vcl/Forms.h"
#include "platform/vcl/StdCtrls.h"
#include "platform/win/Registry.h"
#include "platform/win/Shell.h"
#include "camera/InetPeers.h"
#include "support/Pump.h"

namespace design_test {

// An empty settings store in memory while it lives.
class TMemoryRegistry {
 public:
  TMemoryRegistry() : FStore(std::make_shared<win::TRegistryStore>()), FSaved(win::SetRegistryStore(FStore)) {}
  ~TMemoryRegistry() { win::SetRegistryStore(FSaved); }
  win::TRegistryStore* operator->() { return FStore.get(); }
  std::shared_ptr<win::TRegistryStore> Get() { return FStore; }

 private:
  std::shared_ptr<win::TRegistryStore> FStore;
  std::shared_ptr<win::TRegistryStore> FSaved;
};

// Answers every modal form (message boxes) and keeps "caption: text" of each.
class TMessageBoxes {
 public:
  TMessageBoxes() {
    FSaved = vcl::SetModalHook([this](vcl::TCustomForm* Form) {
      std::string text;
      for (int i = 0; i < Form->ComponentCount(); ++i)
        if (auto* l = dynamic_cast<vcl::TLabel*>(Form->GetComponent(i))) text += l->GetCaption();
      Shown.push_back(Form->GetCaption() + ": " + text);
    });
  }
  ~TMessageBoxes() { vcl::SetModalHook(std::move(FSaved)); }
  std::vector<std::string> Shown;

 private:
  vcl::TModalHook FSaved;
};

// A program in a folder of its own that stands for xdg-open: it writes its working folder and its
// arguments, one a line, to a file of its own name with ".args" added.
class TOpenerRecorder {
 public:
  TOpenerRecorder() {
    const std::string script = FFolder.Path() + "/opener";
    {
      std::ofstream out(script);
      out << "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$0.args.tmp\"\n"
             "mv \"$0.args.tmp\" \"$0.args.$$\"\n";
    }
    ::chmod(script.c_str(), 0700);
    FSaved = win::SetShellOpener(script);
  }
  ~TOpenerRecorder() {
    win::SetShellOpener(FSaved);
    win::ReapShellChildren();
  }
  // The runs so far: working folder first, then the arguments.
  std::vector<std::vector<std::string>> Runs() const {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : std::filesystem::directory_iterator(FFolder.Path())) {
      if (e.path().filename().string().rfind("opener.args.", 0) != 0) continue;
      if (e.path().extension() == ".tmp") continue;
      std::ifstream in(e.path());
      std::vector<std::string> run;
      for (std::string line; std::getline(in, line);) run.push_back(line);
      out.push_back(run);
    }
    return out;
  }
  const std::string& Folder() const { return FFolder.Path(); }

 private:
  inet_test::TTempFolder FFolder;
  std::string FSaved;
};

// tests/peers/update_server.py over a folder of files the test writes.
class TUpdateServer {
 public:
  TUpdateServer()
      : FProcess({"/usr/bin/python3", inet_test::PeerScript("update_server.py"), FFolder.Path()}) {
    const std::string line = FProcess.ReadLine(10000);
    if (line.rfind("PORT ", 0) == 0) FPort = std::stoi(line.substr(5));
  }
  int Port() const { return FPort; }
  void Put(const std::string& Name, const std::string& Body) {
    std::ofstream out(FFolder.Path() + "/" + Name, std::ios::binary);
    out << Body;
  }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(FPort) + Path; }
  // The requests served so far ("GET path agent cache-control").
  std::vector<std::string> Requests() {
    for (const std::string& l : FProcess.Lines(100)) FRequests.push_back(l);
    return FRequests;
  }

 private:
  inet_test::TTempFolder FFolder;
  inet_test::TProcess FProcess;
  int FPort = 0;
  std::vector<std::string> FRequests;
};

}  // namespace design_test
