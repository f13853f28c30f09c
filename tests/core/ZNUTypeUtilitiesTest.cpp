/*
 * Exercises the library's free helpers and option classes, many of them against the real system:
 * the environment, shared libraries, temporary files, zlib and a Python HTTP server. The
 * search-path rule is tested first as a function of its arguments, under Windows and native
 * conventions, and then once on the real PATH. PATH and the registered look-up routines belong to
 * the whole process, so the tests that change them put them back or clear them. The request-head
 * tests need the fixture that registers a local address, because CreateHeader writes that address
 * into the Referer line.
 */
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <zlib.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/ZNUType.h"
#include "tests/core/PythonPeer.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Search path
// ---------------------------------------------------------------------------------------------

struct PathCase {
  const char* Name;
  TZNPathConventions Conventions;
  const char* Path;
  const char* Folder;
  std::optional<std::string> Expected;  // nothing: the path stays as it is
};

class PathWithFolder : public testing::TestWithParam<PathCase> {};

TEST_P(PathWithFolder, PutsTheFolderInFrontUnlessListed) {
  const PathCase& c = GetParam();
  EXPECT_EQ(ZNXPathWithFolder(c.Path, c.Folder, c.Conventions), c.Expected);
}

const TZNPathConventions Win = ZNWindowsPathConventions;
const TZNPathConventions Native = ZNNativePathConventions;

INSTANTIATE_TEST_SUITE_P(
    Cases, PathWithFolder,
    testing::Values(
        PathCase{"ListedInOtherCase", Win, "a;c:\\X;b", "C:\\x\\", std::nullopt},
        PathCase{"NotListed", Win, "a;b", "C:\\x\\", "C:\\x;a;b"},
        PathCase{"ListedWithTrailingDelimiter", Win, "a;C:\\x\\;b", "C:\\x", std::nullopt},
        PathCase{"ListedFirst", Win, "C:\\x;a", "C:\\x", std::nullopt},
        PathCase{"ListedLast", Win, "a;C:\\x", "C:\\x", std::nullopt},
        PathCase{"PrefixOfAnEntryIsNotListed", Win, "C:\\xy;a", "C:\\x", "C:\\x;C:\\xy;a"},
        PathCase{"OnlyOneDelimiterGoes", Win, "a;C:\\x", "C:\\x\\\\", "C:\\x\\;a;C:\\x"},
        PathCase{"EmptyFolder", Win, "a;b", "", std::nullopt},
        PathCase{"NativeNotListed", Native, "/usr/bin:/bin", "/opt/ff/", "/opt/ff:/usr/bin:/bin"},
        PathCase{"NativeListed", Native, "/usr/bin:/opt/ff/:/bin", "/opt/ff", std::nullopt},
        PathCase{"NativeNamesDifferInCase", Native, "/opt/ff:/bin", "/opt/FF", "/opt/FF:/opt/ff:/bin"},
        // An empty entry would mean the current directory: neither an empty path nor the root
        // folder may produce one.
        PathCase{"EmptyPathGetsNoSeparator", Native, "", "/opt/ff", "/opt/ff"},
        PathCase{"RootKeepsItsDelimiter", Native, "/usr/bin", "/", "/:/usr/bin"}),
    [](const testing::TestParamInfo<PathCase>& info) { return std::string(info.param.Name); });

TEST(PathEnvironment, FolderGoesInFrontOnceAndPathIsRestored) {
  const char* saved = std::getenv("PATH");
  // Copied into a string at once, because the pointer from getenv may no longer be valid after
  // PATH is changed.
  const std::string original = saved ? saved : "";
  ZNXAddToPathEnvironmentVar("/opt/zentrio-engine/");
  EXPECT_EQ(std::string(std::getenv("PATH")), "/opt/zentrio-engine:" + original);
  // Without its final slash the folder still counts as listed, so a repeated call does not make
  // PATH grow.
  ZNXAddToPathEnvironmentVar("/opt/zentrio-engine");
  EXPECT_EQ(std::string(std::getenv("PATH")), "/opt/zentrio-engine:" + original);
  ZNXAddToPathEnvironmentVar("");
  EXPECT_EQ(std::string(std::getenv("PATH")), "/opt/zentrio-engine:" + original);
  // EXPECT lets the test continue after a failure, so this is still reached and later tests get
  // the usual PATH.
  setenv("PATH", original.c_str(), 1);
}

// ---------------------------------------------------------------------------------------------
// Outside libraries
// ---------------------------------------------------------------------------------------------

TEST(LibraryBinding, LoadsByWindowsNameAndBindsEntryPoints) {
  // The Windows file name is translated to the library of the running platform, so callers can use
  // one name everywhere.
  const uintptr_t jpeg = ZNXLoadLibrary("jpeg62.dll");
  ASSERT_NE(jpeg, 0u);
  EXPECT_NE(ZNXGetProcAddress(jpeg, "jpeg_std_error"), nullptr);
  EXPECT_EQ(ZNXGetProcAddress(jpeg, "no_such_entry_point"), nullptr);
  EXPECT_EQ(ZNXGetProcAddress(jpeg, nullptr), nullptr);
  EXPECT_TRUE(ZNXFreeLibrary(jpeg));
}

TEST(LibraryBinding, FailuresAreResultsOnly) {
  // No exception leaves these calls: zero, null or false is the whole report. The zero handle of a
  // failed load may be passed on to the other two functions, which then fail in the same quiet
  // way.
  EXPECT_EQ(ZNXLoadLibrary("no-such-library.dll"), 0u);
  EXPECT_EQ(ZNXLoadLibrary(""), 0u);
  EXPECT_EQ(ZNXGetProcAddress(0, "jpeg_std_error"), nullptr);
  EXPECT_FALSE(ZNXFreeLibrary(0));
}

TEST(LibraryBinding, ModuleHandleIsTheLibrarysOwn) {
  Dl_info info{};
  // dladdr finds the module that contains Crc32, and its load address must be what GetHInstance
  // returns.
  ASSERT_NE(::dladdr(reinterpret_cast<void*>(&Crc32), &info), 0);
  EXPECT_EQ(GetHInstance(), reinterpret_cast<uintptr_t>(info.dli_fbase));
  // If the library were linked into the test program, both addresses would agree on the program
  // itself; the file name rules that out.
  EXPECT_NE(std::string(info.dli_fname).find("libZentrioXE4"), std::string::npos);
}

// ---------------------------------------------------------------------------------------------
// Temporary files
// ---------------------------------------------------------------------------------------------

TEST(TempFiles, EveryNameIsANewPrivateFileInTheTemporaryFolder) {
  const std::string folder = ZNXGetSysTempPath();
  ASSERT_FALSE(folder.empty());
  // The prefix is joined directly to the folder, so the folder has to bring its own slash.
  EXPECT_EQ(folder.back(), '/');
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) {
    const std::string name = ZNXGetTempFileName("znbuf");
    ASSERT_FALSE(name.empty());
    // Searching backwards from position 0 can match only at the start, so a result of 0 means that
    // the name begins with this text.
    EXPECT_EQ(name.rfind(folder + "znbuf", 0), 0u) << name;
    struct stat st {};
    // lstat does not follow a symbolic link, so a link would fail the regular-file check below.
    // The file must already exist when the name is returned, which is what reserves the name.
    ASSERT_EQ(::lstat(name.c_str(), &st), 0) << name;
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 0);
    names.insert(name);
  }
  // The set drops duplicates, so 50 entries mean that no name was given out twice.
  EXPECT_EQ(names.size(), 50u);
  for (const std::string& name : names) std::filesystem::remove(name);
  // Joined to the folder, this prefix would lead out of it, so the answer is an empty name.
  EXPECT_EQ(ZNXGetTempFileName("../escape"), "");
}

// ---------------------------------------------------------------------------------------------
// Memory and checksum
// ---------------------------------------------------------------------------------------------

TEST(Crc32, CheckValueAndZlibOnRandomData) {
  // The well-known check value of CRC-32, taken over the nine digits as text.
  EXPECT_EQ(Crc32("123456789", 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(nullptr, 0), 0u);
  // The fixed seed gives the same bytes in each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  // Lengths 1 and 3 reach the leftover bytes of an implementation that works in blocks, and 65537
  // is beyond what 16 bits can count.
  for (uint32_t len : {1u, 3u, 64u, 1000u, 65537u, 1u << 20}) {
    std::vector<char> data(len);
    for (char& c : data) c = static_cast<char>(rng());
    const uLong expected = ::crc32(0L, reinterpret_cast<const Bytef*>(data.data()), len);
    EXPECT_EQ(Crc32(data.data(), len), static_cast<uint32_t>(expected)) << len;
  }
}

TEST(MemoryCopy, OverlappingBlocksInBothDirections) {
  using Copy = void (*)(void*, const void*, uint32_t);
  // Both functions must cope with overlap, so copymemory cannot be replaced by a plain memcpy.
  for (Copy copy : {Copy(copymemory), Copy(movememory)}) {
    char forward[] = "abcdefgh";
    // Five bytes move up by two. A simple loop from the first byte would read back what it had
    // just written and give abababah.
    copy(forward + 2, forward, 5);
    EXPECT_STREQ(forward, "ababcdeh");
    char backward[] = "abcdefgh";
    // Moving down needs the opposite order: a loop from the last byte would give gfgfgfgh.
    copy(backward, backward + 2, 5);
    EXPECT_STREQ(backward, "cdefgfgh");
  }
  char zeros[] = "abc";
  zeromemory(zeros, 2);
  // Four bytes are compared, so the untouched c and the terminator behind it are checked too.
  EXPECT_EQ(std::memcmp(zeros, "\0\0c", 4), 0);
}

// ---------------------------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------------------------

TEST(FileSize, MissingFileAndSizesBeyond32Bits) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string missing = (dir / "zentrio-no-such-file-4b1e").string();
  // -1 keeps a missing file apart from an empty one, whose size is 0.
  EXPECT_EQ(GetFileSize(missing), -1);

  // A sparse file of 5 GiB: its size does not fit in 32 bits.
  const std::string big = (dir / ("zentrio-big-" + std::to_string(getpid()))).string();
  // O_EXCL makes the call fail instead of reusing an existing file, and the process id in the name
  // keeps parallel runs apart.
  const int fd = ::open(big.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
  ASSERT_GE(fd, 0);
  // This is 5368709120; cut to 32 bits it would read as 1073741824, a believable but wrong size.
  const int64_t size = int64_t{5} << 30;
  ASSERT_EQ(::ftruncate(fd, size), 0);
  ::close(fd);
  EXPECT_EQ(GetFileSize(big), size);
  std::filesystem::remove(big);
}

// ---------------------------------------------------------------------------------------------
// Option classes
// ---------------------------------------------------------------------------------------------

struct CountingParent : IProxyProperty {
  int Updates = 0;
  void UpdateProxy() override { ++Updates; }
};

TEST(ProxyProperty, EverySetterNotifiesEvenWithoutChange) {
  CountingParent parent;
  TZNProxyProperty proxy(&parent);
  proxy.SetProxyMode(znxNoProxy);
  proxy.SetHost("");
  // The port is set to the value it already has and still counts, since setters notify without
  // comparing. A parent that called a setter from UpdateProxy would therefore be called again
  // without end.
  proxy.SetPort(proxy.GetPort());
  proxy.SetUsername("");
  proxy.SetPassword("");
  EXPECT_EQ(parent.Updates, 5);
}

TEST(ProxyProperty, AssignCopiesTheSettingsSilentlyAndKeepsTheParent) {
  CountingParent parentA, parentB;
  TZNProxyProperty a(&parentA), b(&parentB);
  a.SetProxyMode(znxManualSettings);
  a.SetHost("proxy.local");
  a.SetPort(3128);
  a.SetUsername("user");
  a.SetPassword("secret");
  b.Assign(&a);
  EXPECT_EQ(b.GetProxyMode(), znxManualSettings);
  EXPECT_EQ(b.GetHost(), "proxy.local");
  EXPECT_EQ(b.GetPort(), 3128);
  EXPECT_EQ(b.GetUsername(), "user");
  EXPECT_EQ(b.GetPassword(), "secret");
  EXPECT_EQ(b.GetParent(), &parentB);
  // Five settings arrived without one notification, so a parent that has to react to an Assign
  // must be told separately.
  EXPECT_EQ(parentB.Updates, 0);

  TZNBufferOptions other(nullptr);
  EXPECT_THROW(b.Assign(&other), vcl::EConvertError);
}

TEST(BufferOptions, OnlyTheFiveDataTypeBitsAreKnown) {
  TZNBufferOptions options(nullptr);
  EXPECT_EQ(options.GetStreamType(16), znstFile);
  EXPECT_EQ(options.GetStreamType(1), znstMemory);
  EXPECT_EQ(options.GetMaxBufferSize(16), 10485760u);
  // None of these is a single known bit: 3 joins two of them, 32 is the next one after 16, and
  // 0x0101 would pass as 1 if only its low byte were looked at.
  for (uint16_t type : {0, 3, 32, 0x0101, 0xFFFF}) {
    try {
      options.GetStreamType(type);
      // Reached only when nothing was thrown; the message names the type that was accepted.
      ADD_FAILURE() << type;
    } catch (const EZNMediaError& e) {
      EXPECT_STREQ(e.what(), "Unknown data type");
    }
    EXPECT_THROW(options.GetMaxBufferSize(type), EZNMediaError) << type;
  }
}

TEST(BufferOptions, AssignCopiesKindsSizesAndLimit) {
  TZNBufferOptions owner(nullptr);
  TZNBufferOptions a(&owner), b(nullptr);
  // Video starts in memory and file data in a file, so setting both to the opposite shows that
  // Assign really copies them.
  a.SetVideo(znstFile);
  a.SetAudio(znstFile);
  a.SetUserData(znstFile);
  a.SetCmd(znstFile);
  a.SetFileData(znstMemory);
  // Each size equals the type bit of its kind, so a size copied into the wrong field shows up in
  // the loop below.
  a.SetVideoBufferSize(1);
  a.SetAudioBufferSize(2);
  a.SetUserDataBufferSize(4);
  a.SetCmdBufferSize(8);
  a.SetFileDataBufferSize(16);
  a.SetLimitType(znbltLimitAll);
  b.Assign(&a);
  // Here 8 selects commands and 16 file data. In TZNMediaTypes it is the reverse, as znmtFileData
  // is ordinal 3 and znmtCmdData ordinal 4, so bits of one must not be passed as the other.
  for (uint16_t type : {1, 2, 4, 8, 16}) {
    EXPECT_EQ(b.GetStreamType(type), a.GetStreamType(type)) << type;
    EXPECT_EQ(b.GetMaxBufferSize(type), type) << type;
  }
  EXPECT_EQ(b.GetLimitType(), znbltLimitAll);
  EXPECT_EQ(a.GetOwner(), &owner);
  // The owner is not among the copied settings: b keeps its null owner although a has one.
  EXPECT_EQ(b.GetOwner(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Request head and name look-up
// ---------------------------------------------------------------------------------------------

// Registers look-up routines for one test and removes them afterwards.
class WithNameLookup : public testing::Test {
 protected:
  static std::string LocalAddress() { return gAddress; }
  static uint32_t Lookup(const std::string& name) { return name == "camera.local" ? 0x0100007Fu : 0; }
  void SetUp() override { ZNRegisterNameLookup(LocalAddress, Lookup); }
  void TearDown() override {
    ZNRegisterNameLookup(nullptr, nullptr);
    // The address is static and thus outlives each test. Resetting it here also covers a test that
    // changed it and then stopped early.
    gAddress = "127.0.0.1";
  }
  static inline std::string gAddress = "127.0.0.1";
};

TEST(NameLookup, NothingRegisteredGivesEmptyResults) {
  ZNRegisterNameLookup(nullptr, nullptr);  // the HTTP client registers its own at load
  EXPECT_EQ(GetLocalHostAddress(), "");
  EXPECT_EQ(LookupName("localhost"), 0u);
}

TEST_F(WithNameLookup, ForwardsToTheRegisteredRoutines) {
  EXPECT_EQ(GetLocalHostAddress(), "127.0.0.1");
  EXPECT_EQ(LookupName("camera.local"), 0x0100007Fu);
  EXPECT_EQ(LookupName("elsewhere"), 0u);
}

TEST_F(WithNameLookup, EmptyBodyEndsWithLengthZeroAndTheBlankLine) {
  const std::string head = CreateHeader("10.0.0.5", "10.0.0.5", "", "POST");
  EXPECT_EQ(head.rfind("POST http://10.0.0.5 HTTP/1.1\r\nHost: 10.0.0.5\r\n", 0), 0u);
  EXPECT_NE(head.find("\r\nReferer: 127.0.0.1\r\n"), std::string::npos);
  const std::string tail = "Content-Length: 0\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n";
  // Stops the test when the head is shorter than the tail, since the unsigned subtraction below
  // would wrap.
  ASSERT_GE(head.size(), tail.size());
  EXPECT_EQ(head.substr(head.size() - tail.size()), tail);
}

TEST_F(WithNameLookup, BodyFollowsTheHeadWithItsByteLength) {
  // Eight bytes but seven characters: a=1&b= is six, and the last character takes two bytes in
  // UTF-8. The length in the head has to count bytes.
  const std::string body = "a=1&b=\xC3\xA9";
  const std::string head = CreateHeader("h", "h", body, "POST");
  EXPECT_NE(head.find("\r\nContent-Length: 8\r\n"), std::string::npos);
  // The extra 4 covers two CR LF pairs, one ending the last header line and one forming the blank
  // line before the body.
  EXPECT_EQ(head.substr(head.size() - body.size() - 4), "\r\n\r\n" + body);
}

TEST_F(WithNameLookup, LineBreaksAndNulInTheHeadAreRefused) {
  // The length is given because a string built from the literal alone would end at the NUL and
  // hold only its first letter.
  const std::string nul("a\0b", 3);
  // A line break inside a value would end its line and let the rest be read as a further header. A
  // lone CR or LF is refused as well, and the rule covers both host arguments, the method and the
  // registered local address.
  EXPECT_THROW(CreateHeader("h", "h\r\nX-Injected: 1", "", "POST"), EZNMediaError);
  EXPECT_THROW(CreateHeader("h", "h\n", "", "POST"), EZNMediaError);
  EXPECT_THROW(CreateHeader("h", "h\r", "", "POST"), EZNMediaError);
  EXPECT_THROW(CreateHeader("h", nul, "", "POST"), EZNMediaError);
  EXPECT_THROW(CreateHeader("h HTTP/1.1\r\nHost: x\r\n\r\n", "h", "", "POST"), EZNMediaError);
  EXPECT_THROW(CreateHeader("h", "h", "", "GET / HTTP/1.0\r\n"), EZNMediaError);
  gAddress = "127.0.0.1\r\nX-Injected: 1";
  EXPECT_THROW(CreateHeader("h", "h", "", "POST"), EZNMediaError);
  // The body is not part of the head and may hold anything.
  gAddress = "127.0.0.1";
  EXPECT_NO_THROW(CreateHeader("h", "h", "\r\n\0", "POST"));
}

// python3's http.server parses the head as any HTTP server would and echoes what it understood.
constexpr const char* EchoServer = R"PY(
import http.server
class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        n = int(self.headers.get('Content-Length', '-1'))
        body = self.rfile.read(n) if n > 0 else b''
        lines = [self.command, self.path, self.request_version,
                 'Host=%s' % self.headers.get('Host'),
                 'User-Agent=%s' % self.headers.get('User-Agent'),
                 'Content-Length=%d' % n,
                 'Headers=%d' % len(self.headers),
                 'Defects=%d' % len(self.headers.defects),
                 'Body=%r' % body]
        out = '\n'.join(lines).encode()
        self.send_response(200)
        self.send_header('Content-Length', str(len(out)))
        self.end_headers()
        self.wfile.write(out)
    def log_message(self, *args):
        pass
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
server.timeout = 10
print(server.server_address[1], flush=True)
server.handle_request()
)PY";

TEST_F(WithNameLookup, PythonHttpServerAcceptsTheHead) {
  zentrio_test::TempFile script(EchoServer, ".py");
  // The pipe carries the script's standard output, where it prints the port that the system chose
  // for it.
  FILE* server = popen(("python3 " + script.Path()).c_str(), "r");
  ASSERT_NE(server, nullptr);
  char portLine[32] = {};
  // Waits until the script has opened its socket and printed the port, so the connection below
  // cannot come too early. The flush in the script matters: output to a pipe is buffered, and both
  // sides would otherwise wait.
  ASSERT_NE(fgets(portLine, sizeof portLine, server), nullptr);
  const int port = std::atoi(portLine);
  ASSERT_GT(port, 0);

  const int sock = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  // Five seconds without data end the receive loop, so a silent server makes the test fail and not
  // hang.
  timeval timeout{5, 0};
  setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string response;
  if (::connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
    const std::string host = "127.0.0.1:" + std::to_string(port);
    const std::string head = CreateHeader(host, host, "", "POST");
    // MSG_NOSIGNAL turns a connection closed by the server into an error result, where SIGPIPE
    // would end the whole test program.
    ASSERT_EQ(::send(sock, head.data(), head.size(), MSG_NOSIGNAL), static_cast<ssize_t>(head.size()));
    char buf[4096];
    // The server answers as HTTP/1.0 and closes the connection, so a result of 0 marks the end of
    // the response. A timeout gives -1 and ends the loop as well.
    ssize_t n;
    while ((n = ::recv(sock, buf, sizeof buf, 0)) > 0) response.append(buf, static_cast<std::size_t>(n));
  }
  ::close(sock);
  // Waits for the script to exit, which it does after one request or after ten seconds without
  // any. The socket is closed first so that the server cannot be left waiting for more input.
  pclose(server);

  const std::string host = "127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(response.rfind("HTTP/1.0 200", 0), 0u) << response;
  const std::string body = response.substr(response.find("\r\n\r\n") + 4);
  // The path comes back as a full URL because the request line carries one. Headers=9 counts the
  // header lines the server parsed, so adding or removing one in CreateHeader changes this number,
  // and Defects=0 means that the parser reported nothing malformed.
  EXPECT_EQ(body, "POST\nhttp://" + host + "\nHTTP/1.1\nHost=" + host +
                      "\nUser-Agent=Zentrio\nContent-Length=0\nHeaders=9\nDefects=0\nBody=b''");
}

}  // namespace
