/*
 * Drives the simulated camera over plain HTTP and has Python split URLs, so that tests can check
 * what a camera received and what a URL means to an independent parser. The simulator's control
 * paths, which start with /__, return its log and settings as text, plant fixed replies or reset
 * it; the text is cut into lines here. PythonSplit and QueryValue work as a pair: the first
 * gathers the decoded parts and query pairs, the second looks a name up in them.
 */
#include "camera/VendorTestSupport.h"

#include <sstream>

#include "camera/FoscamTestUtil.h"
#include "camera/ZNUInetUtils.h"

namespace vendortest {

void TVendorCamera::Target(const std::string& Host, uint16_t Port, const std::string& User,
                           const std::string& Password) {
  Set(&TState::Host, Host);
  Set(&TState::Port, Port);
  Set(&TState::User, User);
  Set(&TState::Password, Password);
}

TVendorSim::TVendorSim(const std::string& Auth)
    : FPeer("vendor_sim.py", {"--auth", Auth, "--user", "admin", "--password", "secret"}) {}

std::vector<std::string> TVendorSim::Targets() {
  std::vector<std::string> out;
  std::istringstream in(camtest::RawGet(Port(), "/__log"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream ls(line);
    std::string n, method, target;
    // Takes the third word of a line as the target; a line with fewer than three words is skipped.
    if (ls >> n >> method >> target) out.push_back(target);
  }
  return out;
}

std::map<std::string, std::string> TVendorSim::State() {
  std::map<std::string, std::string> m;
  std::istringstream in(camtest::RawGet(Port(), "/__state"));
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t eq = line.find('=');
    // Splits at the first equals sign, so a value may hold more of them:
    // "root.Brand.ProdFullName=Yard; east=1" gives the value "Yard; east=1".
    if (eq != std::string::npos) m[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return m;
}

void TVendorSim::Canned(const std::string& Path, const std::string& Body, int Status) {
  // Path and body are encoded because an & or a line break in a canned reply would otherwise cut
  // the query short.
  camtest::RawGet(Port(), "/__canned?path=" + URLEncodeComponent(Path) + "&body=" + URLEncodeComponent(Body) +
                              "&status=" + std::to_string(Status));
}

void TVendorSim::Reset() { camtest::RawGet(Port(), "/__reset"); }

TSplitURL PythonSplit(const std::string& URL) {
  // The parts are printed as hex, so blanks, line breaks and non-ASCII bytes in them cannot upset
  // the space-separated output. urlsplit leaves user and password encoded, hence the unquote;
  // parse_qsl decodes the pairs itself.
  const std::string script =
      "import os, urllib.parse as p\n"
      "u = p.urlsplit(os.environ[\"ZN_TEST_URL\"])\n"
      "h = lambda s: (s or \"\").encode(\"utf-8\", \"surrogateescape\").hex()\n"
      "print(h(u.scheme), h(p.unquote(u.username or \"\")), h(p.unquote(u.password or \"\")), h(u.hostname),"
      " h(str(u.port or \"\")), h(u.path))\n"
      "for k, v in p.parse_qsl(u.query, keep_blank_values=True, errors=\"surrogateescape\"):\n"
      "  print(h(k), h(v))\n";
  TSplitURL r;
  const auto lines = foscam_test::RunPython(script, URL);
  // Without the six leading fields the result stays empty, so the caller's comparisons fail
  // instead of reading past the line.
  if (lines.empty() || lines[0].size() != 6) return r;
  r.Scheme = lines[0][0];
  r.User = lines[0][1];
  r.Password = lines[0][2];
  r.Host = lines[0][3];
  r.Port = lines[0][4];
  r.Path = lines[0][5];
  for (std::size_t i = 1; i < lines.size(); ++i)
    if (lines[i].size() == 2) r.Query.emplace_back(lines[i][0], lines[i][1]);
  return r;
}

std::string QueryValue(const TSplitURL& U, const std::string& Name) {
  for (const auto& [k, v] : U.Query)
    if (k == Name) return v;
  return "<absent>";
}

const std::vector<std::string>& ReservedValues() {
  static const std::vector<std::string> values = {"a b", "a&b=c", "p@ss/w:rd#1", "x@evil.example/", "50%+?;'\"",
                                                  "caf\xc3\xa9"};
  return values;
}

}  // namespace vendortest
