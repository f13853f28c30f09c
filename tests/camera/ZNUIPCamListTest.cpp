// The camera URL tables against a transcription kept beside the tests, and the expansion of their
// placeholders, checked as strings and with Python's URL parser.

#include "camera/ZNUIPCamList.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::string kDataDir = std::string(ZENTRIO_TEST_SOURCE_DIR) + "/camera/data/";

struct TRow {
  std::string Table;
  int Row = 0;
  std::vector<std::string> Makes;
  std::string Model, VideoFormat, URL;
};

std::vector<std::string> Split(const std::string& S, char Sep) {
  std::vector<std::string> parts;
  std::string part;
  std::istringstream in(S);
  while (std::getline(in, part, Sep)) parts.push_back(part);
  if (!S.empty() && S.back() == Sep) parts.emplace_back();
  return parts;
}

std::vector<TRow> ReadTranscription() {
  std::ifstream in(kDataDir + "url_tables.tsv");
  std::vector<TRow> rows;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = Split(line, '\t');
    if (f.size() != 6) {
      ADD_FAILURE() << "malformed line: " << line;
      continue;
    }
    rows.push_back({f[0], std::stoi(f[1]), Split(f[2], ','), f[3], f[4], f[5]});
  }
  return rows;
}

const std::map<std::string, TZNCameraType>& MakeNames() {
  static const std::map<std::string, TZNCameraType> names = {
      {"znctFoscam", znctFoscam},     {"znctPanasonic", znctPanasonic}, {"znctAviosys", znctAviosys},
      {"znctSmartec", znctSmartec},   {"znctACTi", znctACTi},           {"znctArcVision", znctArcVision},
      {"znctAxis", znctAxis},         {"znctDLink", znctDLink},         {"znctBeward", znctBeward},
      {"znctGenius", znctGenius},     {"znctPlanet", znctPlanet},       {"znctSamsung", znctSamsung},
      {"znctTrendnet", znctTrendnet}, {"znctVivotek", znctVivotek},     {"znctMobotix", znctMobotix},
      {"znctUnknown", znctUnknown}};
  return names;
}

TEST(ZNUIPCamList, EveryRowMatchesTheTranscription) {
  const auto rows = ReadTranscription();
  int mjpeg = 0, h264 = 0;
  for (const TRow& r : rows) {
    const bool isMJPEG = r.Table == "MJPEG";
    ASSERT_TRUE(isMJPEG || r.Table == "H264") << r.Table;
    const int expectedIndex = isMJPEG ? mjpeg++ : h264++;
    ASSERT_EQ(r.Row, expectedIndex) << r.Table << " rows are out of order";
    ASSERT_LT(r.Row, isMJPEG ? CamAnyMJPEGCount : CamAnyH264Count) << r.Table;
    const TZNCamFormat& row = isMJPEG ? CamAnyMJPEG[r.Row] : CamAnyH264[r.Row];
    SCOPED_TRACE(r.Table + " row " + std::to_string(r.Row));
    TZNCameraTypes makes;
    for (const std::string& name : r.Makes) {
      const auto it = MakeNames().find(name);
      ASSERT_NE(it, MakeNames().end()) << name;
      makes.Include(it->second);
    }
    EXPECT_EQ(row.Device.ToBits(), makes.ToBits());
    EXPECT_EQ(row.Model, r.Model);
    EXPECT_EQ(row.VideoFormat, r.VideoFormat);
    EXPECT_EQ(row.URL, r.URL);
  }
  EXPECT_EQ(mjpeg, 68);
  EXPECT_EQ(h264, 75);
  EXPECT_EQ(CamAnyMJPEGCount, 68);
  EXPECT_EQ(CamAnyH264Count, 75);
}

TZNCamURLSettings Camera(const std::string& Host, int32_t CameraPort, int32_t RTSPPort) {
  TZNCamURLSettings s;
  s.CameraHost = Host;
  s.CameraPort = CameraPort;
  s.RTSPPort = RTSPPort;
  return s;
}

TEST(ZNUIPCamList, AddressTakesThePortOfTheTemplatesProtocol) {
  struct Case {
    std::string Template;
    int32_t CameraPort, RTSPPort;
    std::string Expected;
  } cases[] = {
      {"http://IPADDRESS/videostream.cgi", 8080, 554, "http://10.0.0.5:8080/videostream.cgi"},
      {"http://IPADDRESS/videostream.cgi", 0, 554, "http://10.0.0.5/videostream.cgi"},
      {"rtsp://IPADDRESS/live1.sdp", 8080, 554, "rtsp://10.0.0.5:554/live1.sdp"},
      {"rtsp://IPADDRESS/live1.sdp", 8080, 0, "rtsp://10.0.0.5/live1.sdp"},
      // "rtsp://" is looked for anywhere and in any case.
      {"RTSP://IPADDRESS/live1.sdp", 8080, 554, "RTSP://10.0.0.5:554/live1.sdp"},
      {"http://IPADDRESS/relay?to=rtsp://x", 8080, 554, "http://10.0.0.5:554/relay?to=rtsp://x"},
      // Placeholders in any case; a template without placeholders changes only in its address.
      {"http://ipaddress/cgi-bin/net_jpeg.cgi?CH=[channel]&c=[Channel]", 81, 0,
       "http://10.0.0.5:81/cgi-bin/net_jpeg.cgi?CH=0&c=0"},
      {"http://IPADDRESS/cgi/mjpg/mjpg.cgi", 80, 554, "http://10.0.0.5:80/cgi/mjpg/mjpg.cgi"},
      {"rtsp://IPADDRESS/cam/realmonitor?channel=[CHANNEL]&authbasic=[AUTH]", 0, 554,
       "rtsp://10.0.0.5:554/cam/realmonitor?channel=0&authbasic=[AUTH]"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrepareURL(Camera("10.0.0.5", c.CameraPort, c.RTSPPort), c.Template), c.Expected) << c.Template;
  }
}

TEST(ZNUIPCamList, SizeChannelAndFrameRate) {
  struct Case {
    std::string Template;
    TZNVideoResolution Resolution;
    std::string Expected;
  } cases[] = {
      {"http://IPADDRESS/nphMotionJpeg?[WIDTH]x[HEIGHT]", znDefault, "http://10.0.0.5/nphMotionJpeg"},
      {"http://IPADDRESS/nphMotionJpeg?[WIDTH]x[HEIGHT]", zn320_240, "http://10.0.0.5/nphMotionJpeg?320x240"},
      {"http://IPADDRESS/nphMotionJpeg?[width]X[height]", znDefault, "http://10.0.0.5/nphMotionJpeg"},
      // With the camera's own size only the three fragments go; other size placeholders stay.
      {"http://IPADDRESS/axis-cgi/mjpg/video.cgi?VideoFormat=mjpeg&resolution=[WIDTH]x[HEIGHT]&camera=[CHANNEL]",
       znDefault, "http://10.0.0.5/axis-cgi/mjpg/video.cgi?VideoFormat=mjpeg&resolution=[WIDTH]x[HEIGHT]&camera=2"},
      {"http://IPADDRESS/GetData.cgi?CH=[CHANNEL]&Codec=jpeg&Size=[WIDTH]x[HEIGHT]", znDefault,
       "http://10.0.0.5/GetData.cgi?CH=2&Codec=jpeg"},
      {"rtsp://IPADDRESS/m.amp?videocodec=h264&resolution=[WIDTH]%C3%97[HEIGHT]&tcp", znDefault,
       "rtsp://10.0.0.5/m.amp?videocodec=h264&tcp"},
      {"rtsp://IPADDRESS/m.amp?videocodec=h264&resolution=[WIDTH]%C3%97[HEIGHT]&tcp", zn1280_720,
       "rtsp://10.0.0.5/m.amp?videocodec=h264&resolution=1280%C3%97720&tcp"},
      {"http://IPADDRESS/s?[WIDTH]x[HEIGHT]", zn160_120, "http://10.0.0.5/s?160x120"},
      {"http://IPADDRESS/s?[WIDTH]x[HEIGHT]", zn640_480, "http://10.0.0.5/s?640x480"},
      {"http://IPADDRESS/s?[WIDTH]x[HEIGHT]", zn1024_768, "http://10.0.0.5/s?1024x768"},
      {"http://IPADDRESS/s?[WIDTH]x[HEIGHT]", zn1900_1280, "http://10.0.0.5/s?1900x1280"},
      {"http://IPADDRESS/s?[WIDTH]x[HEIGHT]", static_cast<TZNVideoResolution>(200), "http://10.0.0.5/s?640x480"},
      {"http://IPADDRESS/video[CHANNEL].mjpg?fps=[FPS]", zn320_240, "http://10.0.0.5/video2.mjpg?fps=12"},
  };
  for (const Case& c : cases) {
    TZNCamURLSettings s = Camera("10.0.0.5", 0, 0);
    s.VideoResolution = c.Resolution;
    s.CameraChannel = 2;
    s.FramePerSec = 12;
    EXPECT_EQ(PrepareURL(s, c.Template), c.Expected) << c.Template;
  }
  TZNCamURLSettings s = Camera("10.0.0.5", 0, 0);
  s.FramePerSec = 0;
  EXPECT_EQ(PrepareURL(s, "http://IPADDRESS/v?fps=[FPS]"), "http://10.0.0.5/v?fps=1");
  s.FramePerSec = -7;
  EXPECT_EQ(PrepareURL(s, "http://IPADDRESS/v?fps=[FPS]"), "http://10.0.0.5/v?fps=1");
}

TEST(ZNUIPCamList, CredentialsAreEncodedAsComponents) {
  TZNCamURLSettings s = Camera("10.0.0.5", 0, 0);
  s.UserName = "admin";
  s.UserPassword = "secret-1.2_3~";
  // Credentials of unreserved characters stay byte for byte as they are.
  EXPECT_EQ(PrepareURL(s, "http://IPADDRESS/videostream.cgi?user=[USERNAME]&pwd=[PASSWORD]"),
            "http://10.0.0.5/videostream.cgi?user=admin&pwd=secret-1.2_3~");
  s.UserName = "a b&c";
  s.UserPassword = "x@evil.example/&pwd=1#";
  EXPECT_EQ(PrepareURL(s, "http://IPADDRESS/videostream.cgi?user=[USERNAME]&pwd=[PASSWORD]"),
            "http://10.0.0.5/videostream.cgi?user=a%20b%26c&pwd=x%40evil.example%2F%26pwd%3D1%23");
  EXPECT_EQ(PrepareURL(s, "rtsp://[USERNAME]:[PASSWORD]@IPADDRESS/live"),
            "rtsp://a%20b%26c:x%40evil.example%2F%26pwd%3D1%23@10.0.0.5/live");
  // A credential that holds a placeholder's text is not expanded again.
  s.UserName = "[PASSWORD]";
  s.UserPassword = "[CHANNEL]";
  EXPECT_EQ(PrepareURL(s, "http://IPADDRESS/v?u=[USERNAME]&p=[PASSWORD]"),
            "http://10.0.0.5/v?u=%5BPASSWORD%5D&p=%5BCHANNEL%5D");
  // UTF-8 goes byte by byte.
  s.UserName = "\xC3\xBC";
  s.UserPassword = "";
  EXPECT_EQ(PrepareURL(s, "http://IPADDRESS/v?u=[USERNAME]&p=[PASSWORD]"), "http://10.0.0.5/v?u=%C3%BC&p=");
}

// ---- Python's parser as the reference --------------------------------------------------------

std::string Json(const std::string& S) {
  std::string r = "\"";
  for (unsigned char c : S) {
    if (c == '"' || c == '\\') {
      r += '\\';
      r += static_cast<char>(c);
    } else if (c < 0x20) {
      char buf[8];
      snprintf(buf, sizeof buf, "\\u%04x", c);
      r += buf;
    } else {
      r += static_cast<char>(c);
    }
  }
  return r + "\"";
}

std::string ResolutionName(TZNVideoResolution R) {
  switch (R) {
    case znDefault: return "default";
    case zn160_120: return "160x120";
    case zn320_240: return "320x240";
    case zn640_480: return "640x480";
    case zn1024_768: return "1024x768";
    case zn1280_720: return "1280x720";
    case zn1900_1280: return "1900x1280";
  }
  return "640x480";
}

std::string CaseLine(const std::string& Template, const TZNCamURLSettings& S) {
  std::ostringstream o;
  o << "{\"template\":" << Json(Template) << ",\"expanded\":" << Json(PrepareURL(S, Template))
    << ",\"settings\":{\"host\":" << Json(S.CameraHost) << ",\"camera_port\":" << S.CameraPort
    << ",\"rtsp_port\":" << S.RTSPPort << ",\"resolution\":" << Json(ResolutionName(S.VideoResolution))
    << ",\"channel\":" << S.CameraChannel << ",\"fps\":" << S.FramePerSec << ",\"user\":" << Json(S.UserName)
    << ",\"password\":" << Json(S.UserPassword) << "}}\n";
  return o.str();
}

// Runs the checker under the system's python3 with Input on its standard input.
std::string RunChecker(const std::string& Input) {
  std::string inputPath = (std::filesystem::temp_directory_path() / "zentrio-urls-XXXXXX").string();
  const int fd = mkstemp(inputPath.data());
  if (fd < 0) return "cannot create the input file";
  const bool written = write(fd, Input.data(), Input.size()) == static_cast<ssize_t>(Input.size());
  close(fd);
  std::string output = written ? "" : "cannot write the input file";
  if (written) {
    const std::string command = "/usr/bin/python3 " + kDataDir + "url_parse_check.py < " + inputPath + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
      const int status = pclose(pipe);
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) output += "\npython3 failed";
    } else {
      output = "cannot run python3";
    }
  }
  unlink(inputPath.c_str());
  return output;
}

TEST(ZNUIPCamList, ExpandedRowsParseBackToTheirParts) {
  std::vector<TZNCamURLSettings> grid;
  {
    TZNCamURLSettings s = Camera("10.0.0.5", 8080, 554);
    s.VideoResolution = zn320_240;
    s.CameraChannel = 3;
    s.FramePerSec = 15;
    s.UserName = "admin";
    s.UserPassword = "secret";
    grid.push_back(s);
  }
  {
    TZNCamURLSettings s = Camera("cam.example", 0, 0);
    s.VideoResolution = znDefault;
    s.FramePerSec = 0;
    s.UserName = "ad min&x=1";
    s.UserPassword = "p@ss/w:rd#1?&=%+[]";
    grid.push_back(s);
  }
  {
    TZNCamURLSettings s = Camera("127.0.0.1", 80, 8554);
    s.VideoResolution = zn1900_1280;
    s.CameraChannel = 12;
    s.FramePerSec = 30;
    s.UserName = "\xC3\xBC@ser:\xE5\x90\x8D;,$!'()*";
    s.UserPassword = "[USERNAME]%41 a\\b\"c";
    grid.push_back(s);
  }
  std::string input;
  int count = 0;
  for (const TZNCamURLSettings& s : grid) {
    for (const TZNCamFormat& row : CamAnyMJPEG) input += CaseLine(row.URL, s), ++count;
    for (const TZNCamFormat& row : CamAnyH264) input += CaseLine(row.URL, s), ++count;
    for (const char* t : {"rtsp://[USERNAME]:[PASSWORD]@IPADDRESS/live", "http://[username]@IPADDRESS/x?p=[password]",
                          "http://IPADDRESS/[USERNAME]/[PASSWORD]?[USERNAME]:[PASSWORD]"})
      input += CaseLine(t, s), ++count;
  }
  const std::string output = RunChecker(input);
  EXPECT_EQ(output, "checked " + std::to_string(count) + "\n");
}

}  // namespace
