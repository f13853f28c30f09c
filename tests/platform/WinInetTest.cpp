// The Internet calls on libcurl against a real HTTP server on loopback.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "camera/InetPeers.h"
#include "platform/win/Library.h"
#include "platform/win/WinInet.h"

namespace {

class WinInet : public testing::Test {
 protected:
  // Loads the library before looking up its functions by name, and checks that all six were found
  // before a test calls through them. The server's first line tells its port: "PORT 8123" passes
  // the prefix check, and the text from position 5 gives 8123.
  void SetUp() override {
    ASSERT_TRUE(win::WinInetLoad()) << win::GetLastLoadError();
    Open = reinterpret_cast<win::TInternetOpen>(win::WinInetGetProcAddress("InternetOpenW"));
    OpenUrl = reinterpret_cast<win::TInternetOpenUrl>(win::WinInetGetProcAddress("InternetOpenUrlW"));
    Read = reinterpret_cast<win::TInternetReadFile>(win::WinInetGetProcAddress("InternetReadFile"));
    Close = reinterpret_cast<win::TInternetCloseHandle>(win::WinInetGetProcAddress("InternetCloseHandle"));
    SetOption = reinterpret_cast<win::TInternetSetOption>(win::WinInetGetProcAddress("InternetSetOptionW"));
    Query = reinterpret_cast<win::THttpQueryInfo>(win::WinInetGetProcAddress("HttpQueryInfoW"));
    ASSERT_TRUE(Open && OpenUrl && Read && Close && SetOption && Query);
    const std::string line = FServer.ReadLine(10000);
    ASSERT_EQ(line.rfind("PORT ", 0), 0u) << line;
    FPort = std::stoi(line.substr(5));
  }
  void TearDown() override { win::WinInetFree(); }
  std::string Url(const std::string& Path) const { return "http://127.0.0.1:" + std::to_string(FPort) + Path; }
  // The stream is a temporary, closed at the end of the statement, so the file is complete before
  // a test asks for it. Binary mode keeps the bytes as given.
  void Put(const std::string& Name, const std::string& Body) {
    std::ofstream(FFolder.Path() + "/" + Name, std::ios::binary) << Body;
  }

  win::TInternetOpen Open = nullptr;
  win::TInternetOpenUrl OpenUrl = nullptr;
  win::TInternetReadFile Read = nullptr;
  win::TInternetCloseHandle Close = nullptr;
  win::TInternetSetOption SetOption = nullptr;
  win::THttpQueryInfo Query = nullptr;
  // Must stay declared before FServer, whose initialiser passes this folder's path to the process;
  // members are also destroyed in reverse, so the folder outlives the server.
  inet_test::TTempFolder FFolder;
  inet_test::TProcess FServer{{"/usr/bin/python3", inet_test::PeerScript("update_server.py"), FFolder.Path()}};
  int FPort = 0;
};

TEST_F(WinInet, ReadsTheBodyInPiecesAndTellsTheStatus) {
  std::string body(3000, 'x');
  // The pattern repeats every 26 bytes, and 1024 is not a multiple of 26, so a buffer delivered
  // twice or in the wrong place changes the text.
  for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>('a' + i % 26);
  Put("a.txt", body);
  win::HINTERNET session = Open("agent/1", win::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  for (const char* path : {"/file/a.txt", "/redirect/a.txt", "/missing"}) {
    SCOPED_TRACE(path);
    // A header length of -1 means the header string ends at its terminator.
    win::HINTERNET url = OpenUrl(session, Url(path).c_str(), "X-Test: 1\r\n", -1, win::INTERNET_FLAG_RELOAD, 0);
    ASSERT_NE(url, nullptr) << win::GetLastError();
    // The length goes in as the size of the buffer, so it has to be set before each query.
    uint32_t status = 0, length = sizeof status;
    ASSERT_TRUE(Query(url, win::HTTP_QUERY_STATUS_CODE | win::HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr));
    char text[8];
    uint32_t textLength = sizeof text;
    // Without the number flag the same query gives the status as text, which has to agree with the
    // number.
    ASSERT_TRUE(Query(url, win::HTTP_QUERY_STATUS_CODE, text, &textLength, nullptr));
    EXPECT_EQ(std::string(text), std::to_string(status));
    std::string got;
    char buffer[1024];
    uint32_t n = 0;
    size_t reads = 0;
    // The end of the body is a read that succeeds with 0 bytes; a failed read ends the loop as
    // well.
    while (Read(url, buffer, sizeof buffer, &n) && n > 0) {
      EXPECT_LE(n, sizeof buffer);
      got.append(buffer, n);
      ++reads;
    }
    EXPECT_EQ(n, 0u);
    if (std::string(path) == "/missing") {
      EXPECT_EQ(status, 404u);  // the body of an error comes through, with its status
      EXPECT_EQ(got, "[Install]\nvcl_version=99.0\n");
    } else {
      EXPECT_EQ(status, 200u);
      EXPECT_EQ(got, body);
      // 3000 bytes through a buffer of 1024 need at least three reads, for example 1024, 1024 and
      // 952; the network may split them further.
      EXPECT_GE(reads, 3u);
    }
    EXPECT_TRUE(Close(url));
  }
  EXPECT_TRUE(Close(session));
  // A closed handle is no longer known, so closing it again fails with an error and does no harm
  // to the caller.
  EXPECT_FALSE(Close(session));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INVALID_HANDLE);
}

TEST_F(WinInet, FailsWithTheInternetErrors) {
  win::HINTERNET session = Open("agent", win::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  inet_test::TClosedPort closed;
  // A timeout in milliseconds, set on the session and applied to the requests opened from it; it
  // lets the stalled request fail after about a second.
  const uint32_t second = 1000;
  ASSERT_TRUE(SetOption(session, win::INTERNET_OPTION_RECEIVE_TIMEOUT, &second, sizeof second));
  EXPECT_FALSE(SetOption(session, 99, &second, sizeof second));
  EXPECT_EQ(win::GetLastError(), win::ERROR_INTERNET_INVALID_OPTION);
  const struct {
    std::string Url;
    uint32_t Error;
  } cases[] = {
      {"ftp://127.0.0.1/x", win::ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"file:///etc/passwd", win::ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"no address", win::ERROR_INTERNET_INVALID_URL},
      {"http://127.0.0.1:" + std::to_string(closed.Port()) + "/", win::ERROR_INTERNET_CANNOT_CONNECT},
      {Url("/stall"), win::ERROR_INTERNET_TIMEOUT},
  };
  for (const auto& c : cases) {
    // Cleared before each call, so an error left by the case before cannot pass for this one.
    win::SetLastError(0);
    EXPECT_EQ(OpenUrl(session, c.Url.c_str(), nullptr, 0, win::INTERNET_FLAG_RELOAD, 0), nullptr) << c.Url;
    EXPECT_EQ(win::GetLastError(), c.Error) << c.Url;
  }
  EXPECT_TRUE(Close(session));
}

TEST_F(WinInet, ClosingTheSessionFromAnotherThreadEndsTheWait) {
  win::HINTERNET session = Open("agent", win::INTERNET_OPEN_TYPE_DIRECT, nullptr, nullptr, 0);
  ASSERT_NE(session, nullptr);
  std::atomic<bool> done{false};
  std::atomic<uint32_t> error{0};
  std::thread fetch([&] {
    win::HINTERNET url = OpenUrl(session, Url("/stall").c_str(), nullptr, 0, win::INTERNET_FLAG_RELOAD, 0);
    // The last error belongs to the calling thread, so it is read here, straight after the call
    // and before anything else can change it.
    error = url ? 0 : win::GetLastError();
    if (url) Close(url);
    done = true;
  });
  // Once the server holds the request, the session goes.
  bool asked = false;
  // Looks through the server's output until the request shows up, for 500 rounds at most. Closing
  // the session earlier could catch the fetch before it was waiting for an answer.
  for (int i = 0; i < 500 && !asked; ++i) {
    for (const std::string& l : FServer.Lines(20))
      if (l.find("/stall") != std::string::npos) asked = true;
  }
  // Does not leave the test on failure: returning with fetch still joinable would end the whole
  // process.
  EXPECT_TRUE(asked);
  EXPECT_TRUE(Close(session));
  fetch.join();
  EXPECT_TRUE(done);
  // This test sets no receive timeout, and the error has to name the cancellation, which tells the
  // close apart from a wait that simply ran out.
  EXPECT_EQ(error, win::ERROR_INTERNET_OPERATION_CANCELLED);
}

}  // namespace
