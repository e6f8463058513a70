#include <gtest/gtest.h>

#include <cstring>
#include <tuple>

#include "settings/proxy_setting.h"
#include "transfer/download.h"
#include "transfer/route.h"
#include "transfer/url.h"

namespace {

struct UrlCase {
  const char* text;
  bool ok;
  int service;
  const char* server;
  const char* object;
  int port;
};

TEST(ParseUrl, SplitsServicesServersPortsAndObjects) {
  const UrlCase cases[] = {
      {"http://host/dir/file.zip", true, svc::kHttp, "host", "/dir/file.zip", 0},
      {"   http://host/x", true, svc::kHttp, "host", "/x", 0},
      {"ftp://host", true, svc::kFtp, "host", "", 0},
      {"http://host:8080", true, svc::kHttp, "host", "", 8080},
      {"http://host:/x", true, svc::kHttp, "host", "/x", 0},
      {"http://host:abc/x", true, svc::kHttp, "host", "/x", 0},
      {"http://host:70000/x", true, svc::kHttp, "host", "/x", 4464},
      {"http://host:-1/x", true, svc::kHttp, "host", "/x", 65535},
      {"http://host:-9223372036854775808/x", true, svc::kHttp, "host", "/x", 0},
      {"shttp://host/x", true, svc::kHttp, "host", "/x", 0},
      {"gopher://host/x", true, svc::kGopher, "host", "/x", 0},
      {"file://c:/x", true, svc::kFile, "", "c:/x", 0},
      {"http://user:pw@host/x", true, svc::kHttp, "user", "/x", 0},
      {"https://host/x", true, svc::kHttp, "host", "/x", 0},
      {"http://[::1]:8080/x", true, svc::kHttp, "[::1]", "/x", 8080},
      {"https://[2001:db8::1]", true, svc::kHttp, "[2001:db8::1]", "", 0},
      {"ftp://[::1]/a:b", true, svc::kFtp, "[::1]", "/a:b", 0},
      {"ssh://host/x", false, svc::kUnknown, "", "", 0},
      {"HTTP://host/x", false, svc::kUnknown, "", "", 0},
      {"", false, svc::kUnknown, "", "", 0},
      {"    ", false, svc::kUnknown, "", "", 0},
      {"http://host/a\r\nX: y", false, svc::kUnknown, "", "", 0},
      {"ftp://host/a\x7f", false, svc::kUnknown, "", "", 0},
      {"\r\nhttp://host/x", false, svc::kUnknown, "", "", 0},
      {":3128", false, svc::kUnknown, "", "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    int service = -1;
    std::string server, object;
    std::uint16_t port = 99;
    ASSERT_EQ(parseUrl(c.text, service, server, object, port), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(service, c.service);
    EXPECT_EQ(server, c.server);
    EXPECT_EQ(object, c.object);
    EXPECT_EQ(port, c.port);
  }
}

TEST(ParseUrl, ProxyForms) {
  // A proxy setting is tried as it stands, then with the scheme put in front.
  int service;
  std::string server, object;
  std::uint16_t port;
  EXPECT_FALSE(parseUrl("proxyhost:3128", service, server, object, port));
  ASSERT_TRUE(parseUrl("http://proxyhost:3128", service, server, object, port));
  EXPECT_EQ(server, "proxyhost");
  EXPECT_EQ(port, 3128);
  ASSERT_TRUE(parseUrl("http://:3128", service, server, object, port));
  EXPECT_EQ(server, "");
  EXPECT_EQ(port, 3128);
}

TEST(ProxySetting, SchemeInAnyCaseLoginHostAndPortNothingElse) {
  const std::pair<const char*, const char*> cases[] = {  // text, "[user:password@]host:port" or "" refused
      {"proxyhost:3128", "proxyhost:3128"}, {"proxyhost", "proxyhost:80"}, {"fx:0", "fx:80"},
      {"HTTP://127.0.0.1:8888", "127.0.0.1:8888"}, {"Ftp://[2001:db8::1]:21/", "[2001:db8::1]:21"},
      {" gw.local_1\t", "gw.local_1:80"}, {"", ""}, {":3128", ""}, {"host:", ""}, {"host:65536", ""},
      {"host:80/path", ""}, {"https://host", ""}, {"http://ftp://host", ""},
      {"[host]:80", ""}, {"pro xy:1", ""}, {"host:80\r\nX: y", ""},
      // A login, decoded; a password may hold "@" and ":" of its own.
      {"user:pw@host:80", "user:pw@host:80"}, {"http://me%40home:p@ss:w@[::1]:3128/", "me@home:p@ss:w@[::1]:3128"},
      {"http://bob@host", "bob:@host:80"}, {"http://a:%0d%0aX@host", "a:%0d%0aX@host:80"},
      {"@host:1", ""}, {":pw@host:1", ""}, {"u p:w@host", ""}, {"u:p\tw@host", ""},
  };
  for (const auto& [text, want] : cases) {
    auto p = parseProxySetting(text, 80);
    std::string login = p && !p->user.empty() ? p->user + ":" + p->password + "@" : "";
    EXPECT_EQ(p ? login + p->host + ":" + std::to_string(p->port) : "", want) << text;
  }
  // The route reads the setting as the configuration form accepted it.
  Download d;
  d.m_service = svc::kFtp;
  auto route = chooseRoute(d, "HTTP://127.0.0.1:8888");
  EXPECT_EQ(route ? route->host + ":" + std::to_string(route->port) : "", "127.0.0.1:8888");
  EXPECT_EQ(chooseRoute(d, "proxyhost")->port, 21);
  // An HTTP proxy takes its login along; an FTP proxy's conversation has no place for one.
  route = chooseRoute(d, "http://u:p@127.0.0.1:8888", true);
  EXPECT_EQ(route ? route->proxyUser + ":" + route->proxyPassword : "", "u:p");
  EXPECT_FALSE(chooseRoute(d, "ftp://u:p@127.0.0.1:2121"));
}

// The one mask for a URL's password, in a text and in the process's own arguments, where
// the text never grows: what it loses is NUL, and a password shorter than the mask is starred.
TEST(DisplayUrl, MasksThePasswordOfAUrlOrAProxySetting) {
  const std::tuple<const char*, const char*, const char*> cases[] = {  // text, shown, in place
      {"http://u:Secr3tPw@h:8080/a?b#c", "http://u:***@h:8080/a?b#c", "http://u:***@h:8080/a?b#c"},
      {"ftp://u:p@ss@h/x", "ftp://u:***@h/x", "ftp://u:***@h/x"},
      {"u:pwd@proxy:3128", "u:***@proxy:3128", "u:***@proxy:3128"},
      {"http://u:pw@h/x", "http://u:***@h/x", "http://u:**@h/x"},
      {"http://u@h/x", "http://u@h/x", "http://u@h/x"},
      {"http://h/a:b@c", "http://h/a:b@c", "http://h/a:b@c"},
      {"/home/a:b@c", "/home/a:b@c", "/home/a:b@c"},
  };
  for (const auto& [url, shown, inPlace] : cases) {
    EXPECT_EQ(displayUrl(url), shown) << url;
    std::string arg = url;
    hidePassword(arg.data());
    EXPECT_EQ(arg.size(), std::strlen(url));
    EXPECT_EQ(std::string(arg.c_str()), inPlace);
  }
}

TEST(UrlFileName, TakesTheLastSegmentWithoutQuery) {
  const std::pair<const char*, const char*> cases[] = {
      {"/dir/setup.exe", "setup.exe"}, {"/dir/a.zip?x=1", "a.zip"}, {"/dir/", ""},
      {"", ""}, {"/dir/my%20file.zip", "my%20file.zip"}, {"/ a.zip ", "a.zip"},
      // The query names no file, however many slashes it holds.
      {"/get?f=x/.bash_aliases", "get"}, {"/?u=http://h/a.zip", ""}, {"/d/f.iso#x/y", "f.iso"},
  };
  for (const auto& [object, name] : cases) EXPECT_EQ(urlFileName(object), name) << object;
}

TEST(CutFragment, CutsAtTheFirstHashWhateverFollows) {
  EXPECT_EQ(cutFragment("/a.zip#part"), "/a.zip");
  EXPECT_EQ(cutFragment("/a?q=1#f"), "/a?q=1");
  EXPECT_EQ(cutFragment("/a#b?c"), "/a");
  EXPECT_EQ(cutFragment("/plain"), "/plain");
}

TEST(ResolveLocation, RelativeReferencesAgainstTheCurrentUrl) {
  const std::string base = "http://h:81/a/b/c.zip?q";
  const std::pair<const char*, const char*> cases[] = {
      {"http://other/x", "http://other/x"},
      {"ftp://f/y", "ftp://f/y"},
      {"/abs/d.zip", "http://h:81/abs/d.zip"},
      {"d.zip", "http://h:81/a/b/d.zip"},
      {"../d.zip", "http://h:81/a/d.zip"},
      {"../../../d.zip", "http://h:81/d.zip"},
      {"./e/", "http://h:81/a/b/e/"},
      {"//cdn/z", "http://cdn/z"},
      {"?r=2", "http://h:81/a/b/c.zip?r=2"},
  };
  for (const auto& [loc, want] : cases) EXPECT_EQ(resolveLocation(base, loc), want) << loc;
  EXPECT_EQ(resolveLocation("http://h", "x"), "http://h/x");
}

TEST(DecodeFileName, DecodesWhatANameMayHoldAndKeepsTheRestEncoded) {
  const std::pair<const char*, const char*> cases[] = {
      {"with%20space.txt", "with space.txt"},
      {"caf%C3%A9%2Bn.zip", "caf\xC3\xA9+n.zip"},
      {"100%25.txt", "100%.txt"},
      {"a%2Fb%2fc", "a%2Fb%2fc"},        // never a folder separator
      {"a%00b%0Ac%7F%1b", "a%00b%0Ac%7F%1b"},  // nor NUL or control characters
      {"x%2F%20y", "x%2F y"},
      {"bad%zz%4", "bad%zz%4"},          // malformed escapes stay as typed
      {"end%", "end%"},
      {"%2E%2E", "%2E%2E"},              // "..": not a name to save to
      {"%FF%FE.bin", "%FF%FE.bin"},      // not UTF-8
      {"%C0%AF", "%C0%AF"},              // an overlong "/"
      {"plain.zip", "plain.zip"},
      {"", ""},
      // Never a hidden file, nor a name that reorders or drives what shows it.
      {".bash_aliases", "bash_aliases"},
      {"%2Ebashrc", "bashrc"},
      {". .profile", "profile"},
      {"..", ""},
      {"%E2%80%AEtxt.exe", "%E2%80%AEtxt.exe"},
      {"a\xE2\x80\xAE" "b", "a%E2%80%AEb"},
      {"%C2%9B2J.txt", "%C2%9B2J.txt"},
      {"a\xC2\x9B" "b", "a%C2%9Bb"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(decodeFileName(in), want) << in;
}

}  // namespace
