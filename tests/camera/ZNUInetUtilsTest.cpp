#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/ZNUInetUtils.h"

namespace {

struct TURLCase {
  std::string URL;
  std::string Protocol, Host, Path, User, Password, Port;
};

TEST(ParseURL, SplitsThePieces) {
  const std::vector<TURLCase> cases = {
      {"http://admin:secret@cam.local:8080/video.cgi?x=1", "http://", "cam.local", "/video.cgi?x=1", "admin",
       "secret", "8080"},
      {"http://cam.local/", "http://", "cam.local", "/", "", "", ""},
      {"cam.local", "", "cam.local", "", "", "", ""},
      {"cam.local\\", "", "cam.local", "", "", "", ""},  // no "/": no path, the "\" is dropped
      {"http://cam\\dir/file", "http://", "cam", "\\dir/file", "", "", ""},
      {"http://cam:abc/x", "http://", "cam:abc", "/x", "", "", ""},
      {"http://user@cam/x", "http://", "cam", "/x", "user", "", ""},
      {"http://  user : pw  @cam/x", "http://", "cam", "/x", "user ", "pw", ""},
      {"rtsp://10.0.0.5:554/live", "rtsp://", "10.0.0.5", "/live", "", "", "554"},
      {"http://cam: 81 /x", "http://", "cam", "/x", "", "", "81"},
      // An "@" outside the authority is not user information.
      {"http://cam/cgi?mail=a@b.com", "http://", "cam", "/cgi?mail=a@b.com", "", "", ""},
      {"http://cam?mail=a@b.com", "http://", "cam?mail=a@b.com", "", "", "", ""},
      // Encoded credentials come back decoded; a raw "@" in the password still splits right.
      {"http://us%3Aer:p%40ss@cam/", "http://", "cam", "/", "us:er", "p@ss", ""},
      {"http://user:p@ss@cam/", "http://", "cam", "/", "user", "p@ss", ""},
  };
  for (const TURLCase& c : cases) {
    std::string protocol = "x", host = "x", path = "x", user = "x", password = "x", port = "x";
    ParseURL(c.URL, protocol, host, path, user, password, port);
    EXPECT_EQ(protocol, c.Protocol) << c.URL;
    EXPECT_EQ(host, c.Host) << c.URL;
    EXPECT_EQ(path, c.Path) << c.URL;
    EXPECT_EQ(user, c.User) << c.URL;
    EXPECT_EQ(password, c.Password) << c.URL;
    EXPECT_EQ(port, c.Port) << c.URL;
  }
}

TEST(ParseURL, CutsThePasswordAt99Characters) {
  const std::string longPassword(120, 'p');
  std::string protocol, host, path, user, password, port;
  ParseURL("http://u:" + longPassword + "@cam/", protocol, host, path, user, password, port);
  EXPECT_EQ(password, std::string(99, 'p'));
  // Characters, not bytes: a two-byte letter is never split.
  std::string wide;
  for (int i = 0; i < 100; ++i) wide += "\xC3\xA9";
  ParseURL("http://u:" + wide + "@cam/", protocol, host, path, user, password, port);
  EXPECT_EQ(password.size(), 198u);
}

TEST(ParseURL2, PortAndDefault) {
  struct TCase {
    std::string URL;
    uint16_t Default;
    std::string Host, Path;
    uint16_t Port;
  };
  const std::vector<TCase> cases = {
      {"http://cam/", 0, "cam", "/", 80},
      {"rtsp://cam/live", 554, "cam", "/live", 554},
      {"http://u:p@cam:8081/a", 80, "cam", "/a", 8081},
      {"http://cam:abc/a", 0, "cam:abc", "/a", 80},
      {"http://cam:70000/a", 0, "cam", "/a", 80},  // not a port number: the default
  };
  for (const TCase& c : cases) {
    std::string host, path;
    uint16_t port = 1;
    ParseURL2(c.URL, host, path, port, c.Default);
    EXPECT_EQ(host, c.Host) << c.URL;
    EXPECT_EQ(path, c.Path) << c.URL;
    EXPECT_EQ(port, c.Port) << c.URL;
  }
}

TEST(URLCredentials, ExtractDeleteAdd) {
  std::string user = "x", password = "x";
  ExtractUserFromURL("http://admin:pw@cam/x", user, password);
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(password, "pw");
  ExtractUserFromURL("http://admin@cam/x", user, password);
  EXPECT_EQ(user, "admin");
  EXPECT_EQ(password, "");
  ExtractUserFromURL("admin:pw@cam/x", user, password);  // no "://": none
  EXPECT_EQ(user, "");
  EXPECT_EQ(password, "");
  ExtractUserFromURL("http://cam/cgi?mail=a@b.com", user, password);
  EXPECT_EQ(user, "");
  ExtractUserFromURL("http://a%40b:c%3Ad@cam/", user, password);
  EXPECT_EQ(user, "a@b");
  EXPECT_EQ(password, "c:d");

  EXPECT_EQ(DeleteUserFromURL("http://admin:pw@cam/x"), "http://cam/x");
  EXPECT_EQ(DeleteUserFromURL("http://cam/x"), "http://cam/x");
  EXPECT_EQ(DeleteUserFromURL("admin:pw@cam/x"), "cam/x");
  EXPECT_EQ(DeleteUserFromURL("http://cam/cgi?mail=a@b.com"), "http://cam/cgi?mail=a@b.com");
  const std::string longPath(12000, 'a');
  EXPECT_EQ(DeleteUserFromURL("http://u@cam/" + longPath), "http://cam/" + longPath);

  EXPECT_EQ(AddUserToURL("http://cam/x", "u:p@"), "http://u:p@cam/x");
  EXPECT_EQ(AddUserToURL("cam/x", "u:p@"), "cam/x");
}

TEST(HostText, DefaultPortsAreLeftOut) {
  EXPECT_EQ(GetHTTPHost("cam", 80), "cam");
  EXPECT_EQ(GetHTTPHost("cam", 0), "cam");
  EXPECT_EQ(GetHTTPHost("cam", 8080), "cam:8080");
  EXPECT_EQ(GetRTSPHost("cam", 554), "cam");
  EXPECT_EQ(GetRTSPHost("cam", 80), "cam:80");
}

TEST(PercentEncoding, EncodeAndDecode) {
  EXPECT_EQ(URLEncode(""), "");
  EXPECT_EQ(URLEncode("a b+c&d=e"), "a%20b%2Bc&d=e");
  EXPECT_EQ(URLEncode("\xC3\xA9"), "%C3%A9");  // é as its UTF-8 bytes
  EXPECT_EQ(URLEncode("\"%'"), "%22%25%27");
  EXPECT_EQ(URLEncode("\r\n\x0D"), "%0D%0A%0D");
  EXPECT_EQ(URLEncode(std::string("\x0E\x1F", 2)), std::string("\x0E\x1F", 2));
  EXPECT_EQ(URLEncode("!#$&=?/:;"), "!#$&=?/:;");

  EXPECT_EQ(URLDecode("a%20b+c"), "a b c");
  EXPECT_EQ(URLDecode("%c3%A9"), "\xC3\xA9");
  EXPECT_EQ(URLDecode("100%"), "100%");
  EXPECT_EQ(URLDecode("%4g%41"), "%4gA");
  for (const std::string s : {"plain", "a b+c&d=e", "\xC3\xA9t\xC3\xA9", "50% off"})
    EXPECT_EQ(URLDecode(URLEncode(s)), s) << s;
}

TEST(Base64, EncodeAndDecode) {
  EXPECT_EQ(EncodeBase64(""), "");
  EXPECT_EQ(EncodeBase64("abc"), "YWJj");
  EXPECT_EQ(EncodeBase64("a"), "YQ==");
  EXPECT_EQ(EncodeBase64("ab"), "YWI=");
  EXPECT_EQ(EncodeBase64("Aladdin:open sesame"), "QWxhZGRpbjpvcGVuIHNlc2FtZQ==");
  // Characters below 256 are one byte each; others make the text go as UTF-8.
  EXPECT_EQ(EncodeBase64("\xC3\xA9"), "6Q==");
  EXPECT_EQ(EncodeBase64("\xE2\x82\xAC"), "4oKs");

  EXPECT_EQ(DecodeBase64("YWJj"), "abc");
  EXPECT_EQ(DecodeBase64("YQ=="), "a");
  EXPECT_EQ(DecodeBase64("YWI="), "ab");
  EXPECT_EQ(DecodeBase64("YWJjZ"), "");
  EXPECT_EQ(DecodeBase64("6Q=="), "\xC3\xA9");
  EXPECT_EQ(DecodeBase64("Y!Jj"), DecodeBase64("YAJj"));  // outside the alphabet counts as 0
  for (const std::string s : {"user:password", "x", "\xC3\xA9l\xC3\xA8ve:m\xC3\xB6t"})
    EXPECT_EQ(DecodeBase64(EncodeBase64(s)), s) << s;
}

TEST(KeyValueAnswers, Readers) {
  const std::string text = "var id='0012';\nvar alias=\"cam one\";\r\nvar port=81;\nflag=yes;\nLevel=256;x='\n";
  EXPECT_TRUE(URL_HasValue(text, "ID"));
  EXPECT_TRUE(URL_HasValue(text, "d"));  // also inside a longer key
  EXPECT_FALSE(URL_HasValue(text, "missing"));
  EXPECT_EQ(URL_GetValue(text, "id"), "0012");
  EXPECT_EQ(URL_GetValue(text, "alias"), "cam one");
  EXPECT_EQ(URL_GetValue(text, "x"), "'");  // a lone quote stays
  EXPECT_EQ(URL_GetValue(text, "missing"), "");
  EXPECT_EQ(URL_GetValue("a=1\r\nb=2", "a"), "1\r");  // nothing trimmed
  EXPECT_EQ(URL_GetValue("key=value;next=1", "key"), "value");
  EXPECT_EQ(URL_GetValueDef(text, "missing", "d"), "d");
  EXPECT_EQ(URL_GetValueDef(text, "port", "d"), "81");
  EXPECT_EQ(URL_GetValueInt(text, "port", -1), 81);
  EXPECT_EQ(URL_GetValueInt(text, "alias", -1), -1);
  EXPECT_EQ(URL_GetValueInt(text, "missing", 7), 7);
  EXPECT_TRUE(URL_GetValueBool(text, "flag"));
  EXPECT_FALSE(URL_GetValueBool(text, "level"));  // 256: low byte 0
  EXPECT_FALSE(URL_GetValueBool("f=no;", "f"));
  EXPECT_TRUE(URL_GetValueBool("f=1;", "f"));
  EXPECT_FALSE(URL_GetValueBool(text, "missing"));
  // A value that is none of yes, no or a number reads as False instead of raising.
  EXPECT_FALSE(URL_GetValueBool("f=Yes;", "f"));
  EXPECT_FALSE(URL_GetValueBool("f=garbage;", "f"));
}

TEST(XMLAnswers, Readers) {
  const std::string text = "<CGI_Result><result>0</result><name>'cam'</name><On>1</On><open>rest";
  EXPECT_TRUE(XML_HasValue(text, "RESULT"));
  EXPECT_FALSE(XML_HasValue(text, "open"));
  EXPECT_EQ(XML_GetValue(text, "name"), "cam");
  EXPECT_EQ(XML_GetValue(text, "open"), "rest");
  EXPECT_EQ(XML_GetValue(text, "missing"), "");
  EXPECT_EQ(XML_GetValueDef(text, "open", "d"), "d");  // gated by both tags
  EXPECT_EQ(XML_GetValueInt(text, "result", -1), 0);
  EXPECT_EQ(XML_GetValueInt(text, "name", -1), -1);
  EXPECT_TRUE(XML_GetValueBool(text, "on"));
  EXPECT_FALSE(XML_GetValueBool(text, "name"));
}

TEST(HeaderLineAnswers, Readers) {
  const std::string text = "Model: WV-1\r\nPort: 81\r\nName:\"x\"\n";
  EXPECT_TRUE(URLC_HasValue(text, "model"));
  EXPECT_FALSE(URLC_HasValue(text, "missing"));
  EXPECT_EQ(URLC_GetValue(text, "model"), " WV-1");
  EXPECT_EQ(URLC_GetValue(text, "name"), "x");
  EXPECT_EQ(URLC_GetValueInt(text, "port", 0), 81);
  EXPECT_EQ(URLC_GetValueInt(text, "model", 5), 5);
  EXPECT_EQ(URLC_GetValueInt(text, "missing", 5), 5);
}

}  // namespace
