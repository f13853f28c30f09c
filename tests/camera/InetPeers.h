#pragma once
// Peers of the HTTP/RTSP client's tests, all on 127.0.0.1: child processes (nginx, tinyproxy,
// python3 servers of tests/peers) started with their own configuration in a private folder and
// stopped by the test, and a scripted server of our own that runs on threads of the test.
//
// This header brings the system's socket headers: include the library's socket headers before it.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace inet_test {

inline std::string PeerScript(const std::string& Name) { return std::string(ZENTRIO_TEST_SOURCE_DIR) + "/peers/" + Name; }

// The full path of a program, searched in PATH and the system folders; empty when absent.
inline std::string FindProgram(const std::string& Name) {
  std::string path = getenv("PATH") ? getenv("PATH") : "";
  path += ":/usr/sbin:/usr/bin:/sbin:/bin";
  std::stringstream ss(path);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    const std::string full = dir + "/" + Name;
    if (access(full.c_str(), X_OK) == 0) return full;
  }
  return {};
}

// A port nobody listens on at the moment (bound to 0, then released).
inline uint16_t FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  close(fd);
  return ntohs(a.sin_port);
}

// A port of 127.0.0.1 on which nothing listens while this lives: it is bound here and never
// listened on, so a connection to it is refused and no other socket takes it meanwhile (a port
// from FreePort may be taken by another test running in parallel).
class TClosedPort {
 public:
  TClosedPort() {
    FSocket = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (FSocket < 0 || bind(FSocket, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        getsockname(FSocket, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      throw std::runtime_error("cannot bind a closed port");
    FPort = ntohs(a.sin_port);
  }
  ~TClosedPort() { close(FSocket); }
  TClosedPort(const TClosedPort&) = delete;
  TClosedPort& operator=(const TClosedPort&) = delete;
  uint16_t Port() const { return FPort; }

 private:
  int FSocket = -1;
  uint16_t FPort = 0;
};

// Whether a connection to the port succeeds.
inline bool PortOpen(uint16_t Port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(Port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// Waits until Done holds, checking every few milliseconds, for at most TimeoutMs.
inline bool WaitUntil(const std::function<bool()>& Done, int TimeoutMs = 5000) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
  while (!Done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The number of rows of the kernel's IPv4 TCP table in State ("01" established, "0A" listening)
// whose local (OnLocal) or remote end is 127.0.0.1's Port; read without connecting, so a
// one-client server is not spent on a probe.
inline int TcpRows(uint16_t Port, const std::string& State, bool OnLocal) {
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  int count = 0;
  char hex[8];
  snprintf(hex, sizeof hex, "%04X", Port);
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string sl, local, remote, state;
    ls >> sl >> local >> remote >> state;
    const std::string& end = OnLocal ? local : remote;
    if (state == State && end.size() > 5 && end.substr(end.size() - 4) == hex) ++count;
  }
  return count;
}

// The number of established TCP connections from this machine to 127.0.0.1:Port whose local end
// is not Port (the client ends).
inline int EstablishedTo(uint16_t Port) { return TcpRows(Port, "01", false); }

// Whether something listens on 127.0.0.1:Port (without connecting to it).
inline bool ListeningOn(uint16_t Port) { return TcpRows(Port, "0A", true) > 0; }

// Whether the socket listening on Port is one of process Pid's descriptors (its inode in the
// kernel's TCP table is the inode of one of them).
inline bool ListenerOwnedBy(pid_t Pid, uint16_t Port) {
  if (Pid <= 0) return false;
  std::ifstream in("/proc/net/tcp");
  std::string line;
  std::getline(in, line);
  char hex[8];
  snprintf(hex, sizeof hex, "%04X", Port);
  std::vector<std::string> sockets;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string sl, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
    ls >> sl >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
    if (state == "0A" && local.size() > 5 && local.substr(local.size() - 4) == hex)
      sockets.push_back("socket:[" + inode + "]");
  }
  if (sockets.empty()) return false;
  std::error_code ec;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(Pid) + "/fd", ec)) {
    std::error_code lec;
    const std::string target = std::filesystem::read_symlink(fd.path(), lec).string();
    for (const std::string& s : sockets)
      if (!lec && target == s) return true;
  }
  return false;
}

// A private folder, removed with its contents.
class TTempFolder {
 public:
  TTempFolder() {
    FPath = (std::filesystem::temp_directory_path() / "zentrio-inet-XXXXXX").string();
    if (mkdtemp(FPath.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  }
  ~TTempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(FPath, ec);
  }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;
  const std::string& Path() const { return FPath; }
  std::string Write(const std::string& Name, const std::string& Content) const {
    const std::string full = FPath + "/" + Name;
    std::ofstream(full, std::ios::binary) << Content;
    return full;
  }
  std::string Read(const std::string& Name) const {
    std::ifstream in(FPath + "/" + Name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::string FPath;
};

// A child process with its standard output (and with MergeStderr its error output) on a pipe; stopped (SIGTERM, then SIGKILL) and waited
// for on destruction.
class TProcess {
 public:
  explicit TProcess(const std::vector<std::string>& Args, bool MergeStderr = false) {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    if (MergeStderr) posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    FOut = fds[0];
    if (rc != 0) {
      close(FOut);
      throw std::runtime_error("cannot start " + Args[0]);
    }
  }
  ~TProcess() { Stop(); }
  TProcess(const TProcess&) = delete;
  TProcess& operator=(const TProcess&) = delete;

  void Stop() {
    if (FPid > 0) {
      kill(FPid, SIGTERM);
      int status = 0;
      if (!WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, 3000)) {
        kill(FPid, SIGKILL);
        waitpid(FPid, &status, 0);
      }
      FPid = -1;
    }
    if (FOut >= 0) {
      close(FOut);
      FOut = -1;
    }
  }

  // The next line of the child's output (without its line feed); empty on time-out or end.
  std::string ReadLine(int TimeoutMs = 5000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(TimeoutMs);
    for (;;) {
      const std::size_t nl = FPending.find('\n');
      if (nl != std::string::npos) {
        std::string line = FPending.substr(0, nl);
        FPending.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (left.count() <= 0 || FOut < 0) return {};
      pollfd p{FOut, POLLIN, 0};
      if (poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char buf[4096];
      const ssize_t n = read(FOut, buf, sizeof buf);
      if (n <= 0) return {};
      FPending.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Every complete line that has arrived so far (waits at most TimeoutMs for the first).
  std::vector<std::string> Lines(int TimeoutMs = 200) {
    std::vector<std::string> out;
    for (std::string l = ReadLine(TimeoutMs); !l.empty(); l = ReadLine(TimeoutMs)) out.push_back(l);
    return out;
  }
  bool Running() {
    int status = 0;
    if (FPid <= 0) return false;
    if (waitpid(FPid, &status, WNOHANG) == 0) return true;
    FPid = -1;  // ended and reaped
    return false;
  }
  pid_t Pid() const { return FPid; }

 private:
  pid_t FPid = -1;
  int FOut = -1;
  std::string FPending;
};

// Starts a program that listens on a port chosen here (Start(Port) starts it) and returns it
// once the socket listening on that port is the program's own. The port was free when chosen, but
// another process (tests run in parallel) may bind it before the program does: the program then
// fails to listen or a stranger answers on the port, so it is stopped and started again on
// another port.
inline std::unique_ptr<TProcess> StartListening(const std::function<std::unique_ptr<TProcess>(uint16_t)>& Start,
                                                uint16_t& Port, int TimeoutMs = 10000) {
  for (int attempt = 0; attempt < 5; ++attempt) {
    Port = FreePort();
    std::unique_ptr<TProcess> process = Start(Port);
    WaitUntil([&] { return !process->Running() || ListenerOwnedBy(process->Pid(), Port); }, TimeoutMs);
    if (ListenerOwnedBy(process->Pid(), Port)) return process;
  }
  Port = 0;
  return nullptr;
}

// A python3 server of tests/peers that prints "PORT <n>" when it is ready.
class TPythonPeer {
 public:
  explicit TPythonPeer(const std::string& Script, const std::vector<std::string>& Args = {}) {
    std::vector<std::string> argv{FindProgram("python3"), "-u", PeerScript(Script)};
    argv.insert(argv.end(), Args.begin(), Args.end());
    FProcess = std::make_unique<TProcess>(argv);
    const std::string line = FProcess->ReadLine(10000);
    if (line.rfind("PORT ", 0) != 0) throw std::runtime_error(Script + " did not start: " + line);
    FPort = static_cast<uint16_t>(std::stoi(line.substr(5)));
  }
  uint16_t Port() const { return FPort; }
  TProcess& Process() { return *FProcess; }

 private:
  std::unique_ptr<TProcess> FProcess;
  uint16_t FPort = 0;
};

// A python3 peer whose standard input stays open while it lives (servers that end when it
// closes, such as GStreamer's RTSP server); ready when it prints "PORT <n>" (Port() stays 0 when
// it does not within 20 s).
class TStdinPeer {
 public:
  explicit TStdinPeer(const std::vector<std::string>& Args) {
    int out[2], in[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    std::vector<char*> argv;
    for (const std::string& a : Args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&FPid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(out[1]);
    close(in[0]);
    FIn = in[1];
    if (rc != 0) {
      close(out[0]);
      close(FIn);
      throw std::runtime_error("cannot start " + Args[0]);
    }
    std::string line;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    pollfd p{out[0], POLLIN, 0};
    char c;
    while (std::chrono::steady_clock::now() < until && poll(&p, 1, 100) >= 0) {
      if (!(p.revents & (POLLIN | POLLHUP))) continue;
      if (read(out[0], &c, 1) != 1) break;
      if (c != '\n') {
        line += c;
        continue;
      }
      if (line.rfind("PORT ", 0) == 0) {
        FPort = static_cast<uint16_t>(std::stoi(line.substr(5)));
        break;
      }
      line.clear();
    }
    close(out[0]);
  }
  ~TStdinPeer() {
    close(FIn);
    int status = 0;
    if (!WaitUntil([&] { return waitpid(FPid, &status, WNOHANG) == FPid; }, 3000)) {
      kill(FPid, SIGKILL);
      waitpid(FPid, &status, 0);
    }
  }
  TStdinPeer(const TStdinPeer&) = delete;
  TStdinPeer& operator=(const TStdinPeer&) = delete;
  uint16_t Port() const { return FPort; }

 private:
  pid_t FPid = -1;
  int FIn = -1;
  uint16_t FPort = 0;
};

// nginx on 127.0.0.1 with the given server block body (where @DIR@ stands for its private
// folder), one process, logging every request as
// "<connection> <connection_requests> <status> <request>" to its access log.
class TNginx {
 public:
  explicit TNginx(const std::string& Locations) {
    const std::string nginx = FindProgram("nginx");
    if (nginx.empty()) throw std::runtime_error("nginx is not installed (scripts/deps installs it)");
    const std::string d = FFolder.Path();
    FProcess = StartListening(
        [&](uint16_t Port) {
          const std::string conf =
              "daemon off;\nmaster_process off;\nworker_processes 1;\npid " + d + "/nginx.pid;\n"
              "error_log " + d + "/error.log warn;\nevents { worker_connections 256; }\n"
              "http {\n  log_format zn '$connection $connection_requests $status $request';\n"
              "  access_log " + d + "/access.log zn;\n"
              "  client_body_temp_path " + d + "/body;\n  proxy_temp_path " + d + "/proxy;\n"
              "  fastcgi_temp_path " + d + "/fcgi;\n  uwsgi_temp_path " + d + "/uwsgi;\n  scgi_temp_path " + d +
              "/scgi;\n"
              "  keepalive_timeout 60s;\n  keepalive_requests 10000;\n"
              "  server {\n    listen 127.0.0.1:" + std::to_string(Port) + ";\n" + Locations + "\n  }\n}\n";
          std::string text = conf;
          for (std::size_t at = text.find("@DIR@"); at != std::string::npos; at = text.find("@DIR@", at))
            text.replace(at, 5, d);
          const std::string confPath = FFolder.Write("nginx.conf", text);
          return std::make_unique<TProcess>(std::vector<std::string>{nginx, "-e", d + "/error.log", "-p", d, "-c", confPath});
        },
        FPort);
    if (!FProcess) throw std::runtime_error("nginx did not start: " + FFolder.Read("error.log"));
  }
  uint16_t Port() const { return FPort; }
  const TTempFolder& Folder() const { return FFolder; }
  // The access log lines: "<connection> <connection_requests> <status> <request line>".
  std::vector<std::string> Log() const {
    std::vector<std::string> lines;
    std::istringstream in(FFolder.Read("access.log"));
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  // Waits until the log has at least Count lines.
  std::vector<std::string> WaitLog(std::size_t Count) const {
    WaitUntil([&] { return Log().size() >= Count; }, 5000);
    return Log();
  }

 private:
  TTempFolder FFolder;
  uint16_t FPort = 0;
  std::unique_ptr<TProcess> FProcess;
};

// tinyproxy on 127.0.0.1 that asks for Basic proxy credentials (BasicAuth User Password; none when
// User is empty) and lets CONNECT reach any port. The
// port comes from FreePort; when something else takes it before tinyproxy listens, tinyproxy
// gives up and is started again on another port.
class TTinyproxy {
 public:
  TTinyproxy(const std::string& User, const std::string& Password) {
    const std::string tinyproxy = FindProgram("tinyproxy");
    if (tinyproxy.empty()) throw std::runtime_error("tinyproxy is not installed (scripts/deps installs it)");
    const std::string d = FFolder.Path();
    FProcess = StartListening(
        [&](uint16_t Port) {
          const std::string conf = "Port " + std::to_string(Port) +
                                   "\nListen 127.0.0.1\nTimeout 30\nLogLevel Info\nMaxClients 20\nAllow 127.0.0.1\n" +
                                   (User.empty() ? std::string() : "BasicAuth " + User + " " + Password + "\n") +
                                   "LogFile \"" + d + "/tinyproxy.log\"\n"
                                   "PidFile \"" + d + "/tinyproxy.pid\"\n";
          return std::make_unique<TProcess>(
              std::vector<std::string>{tinyproxy, "-d", "-c", FFolder.Write("tinyproxy.conf", conf)}, true);
        },
        FPort);
    if (!FProcess) throw std::runtime_error("tinyproxy did not start");
  }
  uint16_t Port() const { return FPort; }
  // The proxy text of a session: "127.0.0.1:<port>".
  std::string Address() const { return "127.0.0.1:" + std::to_string(FPort); }

 private:
  TTempFolder FFolder;
  uint16_t FPort = 0;
  std::unique_ptr<TProcess> FProcess;
};

// A scripted server on threads of the test: every accepted connection runs Handler on a thread
// of its own. Stop (or destruction) closes the listener and every connection and joins the
// threads.
class TRawServer {
 public:
  using THandler = std::function<void(TRawServer& Server, int Fd)>;

  explicit TRawServer(THandler Handler) : FHandler(std::move(Handler)) {
    FListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(FListen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(FListen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(FListen, 64) != 0)
      throw std::runtime_error("cannot listen");
    socklen_t len = sizeof a;
    getsockname(FListen, reinterpret_cast<sockaddr*>(&a), &len);
    FPort = ntohs(a.sin_port);
    FAccept = std::thread([this] { AcceptLoop(); });
  }
  ~TRawServer() { Stop(); }
  TRawServer(const TRawServer&) = delete;
  TRawServer& operator=(const TRawServer&) = delete;

  uint16_t Port() const { return FPort; }

  void Stop() {
    if (FStopped.exchange(true)) return;
    shutdown(FListen, SHUT_RDWR);
    close(FListen);
    if (FAccept.joinable()) FAccept.join();
    {
      std::lock_guard<std::mutex> lock(FLock);
      for (int fd : FConnections) shutdown(fd, SHUT_RDWR);
    }
    for (std::thread& t : FThreads)
      if (t.joinable()) t.join();
    std::lock_guard<std::mutex> lock(FLock);
    for (int fd : FConnections) close(fd);
    FConnections.clear();
  }
  bool Stopped() const { return FStopped.load(); }

  // Reads one request head (and nothing after it) from Fd; empty when the peer closed first.
  // The head is also kept in Requests().
  std::string ReadRequest(int Fd) {
    std::string head;
    char c;
    while (head.size() < 65536) {
      const ssize_t n = recv(Fd, &c, 1, 0);
      if (n <= 0) return {};
      head += c;
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) break;
    }
    std::lock_guard<std::mutex> lock(FLock);
    FRequests.push_back(head);
    return head;
  }
  static bool Send(int Fd, const std::string& Data) {
    std::size_t sent = 0;
    while (sent < Data.size()) {
      const ssize_t n = send(Fd, Data.data() + sent, Data.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(FLock);
    return FRequests;
  }
  int Accepted() const { return FAccepted.load(); }

 private:
  void AcceptLoop() {
    for (;;) {
      const int fd = accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard<std::mutex> lock(FLock);
      if (FStopped.load()) {
        close(fd);
        return;
      }
      ++FAccepted;
      FConnections.push_back(fd);
      FThreads.emplace_back([this, fd] { FHandler(*this, fd); });
    }
  }

  THandler FHandler;
  int FListen = -1;
  uint16_t FPort = 0;
  std::thread FAccept;
  std::mutex FLock;
  std::vector<int> FConnections;
  std::vector<std::thread> FThreads;
  std::vector<std::string> FRequests;
  std::atomic<bool> FStopped{false};
  std::atomic<int> FAccepted{0};
};

}  // namespace inet_test
