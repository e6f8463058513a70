// HTTP sessions in-process against scripted loopback servers.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <tuple>

#include "script_server.h"
#include "session_helpers.h"

namespace {

struct HttpSession : ::testing::Test {
  TestEnvironment env;
  std::string url(int port, const std::string& path = "/dir/f.zip") {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  }
  void save(const std::string& name) { env.ui().saveAnswers.push_back(env.path(name)); }
};

TEST_F(HttpSession, NewDownloadSendsExactRequestAndCompletes) {
  const std::string body = bytesOf(40000);
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send(httpReply("206 Partial Content", "Last-Modified: Tue, 01 Dec 2026 10:00:00 GMT\r\n", body));
    c.close();
  });
  save("f.zip");
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_EQ(env.ui().proposedNames, std::vector<std::string>{"f.zip"});
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), body);
  std::string port = std::to_string(srv.port());
  ASSERT_GE(srv.requests().size(), 1u);
  EXPECT_EQ(srv.requests()[0],
            "GET /dir/f.zip HTTP/1.1\r\nRange: bytes=0- \r\nHost: 127.0.0.1:" + port +
                "\r\nConnection: close\r\nUser-Agent: Tarnwick/1.2 \r\nAccept: *.*, */* \r\n\r\n");
  EXPECT_TRUE(queueEmpty(env, "00"));
  // The header log of the connection, as the viewer shows it.
  EXPECT_EQ(dlg->m_job.headers().rfind("Connecting to:  127.0.0.1\r\n\r\n----Header Sent----\r\nGET /dir/f.zip", 0), 0u);
  EXPECT_NE(dlg->m_job.headers().find("----Header Recv----\r\nHTTP/1.1 206 Partial Content\r\n"), std::string::npos);
  EXPECT_EQ(dlg->m_stateIcon.GetIcon(), 172);
  EXPECT_EQ(dlg->m_statusIcon.GetIcon(), 151);
  EXPECT_EQ(dlg->m_cancelButton.GetWindowText(), "Close");
}

// Faults in the body: each leaves the session paused with its entry and the bytes received.
struct BodyFault {
  const char* name;
  std::function<void(ScriptConn&, const std::string&)> serve;
};

TEST_F(HttpSession, BrokenConnectionsPauseAndKeepTheEntry) {
  const std::string body = bytesOf(30000, 7);
  const BodyFault cases[] = {
      {"clean close before Content-Length",
       [](ScriptConn& c, const std::string& b) {
         c.send(httpReply("206 Partial Content", "", b).substr(0, 80 + 10000));
         c.close();
       }},
      {"reset mid-body",
       [](ScriptConn& c, const std::string& b) {
         std::string r = httpReply("206 Partial Content", "", b);
         c.send(r.substr(0, r.size() - 20000));
         ::usleep(200000);
         c.reset();
       }},
      {"close before any header",
       [](ScriptConn& c, const std::string&) { c.close(); }},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnvironment local;
    ScriptServer srv([&](ScriptConn& c, int) {
      c.readUntil("\r\n\r\n");
      tc.serve(c, body);
    });
    local.ui().saveAnswers.push_back(local.path("f.zip"));
    auto dlg = runSession(local, url(srv.port()));
    EXPECT_FALSE(dlg->m_finished);
    EXPECT_TRUE(dlg->m_paused);
    EXPECT_EQ(dlg->m_statusIcon.GetIcon(), 135);
    EXPECT_EQ(dlg->m_pauseButton.GetWindowText(), "Resume");
    EXPECT_EQ(queueValue(local, "Get00"), url(srv.port()));
    std::string file = readWholeFile(local.path("f.zip"));
    EXPECT_EQ(queueValue(local, "Start00"), file.empty() ? "" : std::to_string(file.size()));
    EXPECT_EQ(file, body.substr(0, file.size()));
    // The count shown is the one on disk, not the last sample's.
    if (!file.empty()) {
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.1fk of", static_cast<double>(file.size()) / 1024.0);
      EXPECT_EQ(dlg->m_line2Text.GetWindowText().rfind(shown, 0), 0u) << dlg->m_line2Text.GetWindowText() << " want " << shown;
    }
    EXPECT_EQ(local.ui().beeps, std::vector<bool>{true});
  }
}

// Started as "#07", or as a new download of the same address into the same file (which
// takes that entry over rather than filling a new slot).
TEST_F(HttpSession, ResumeFromQueueStepsBackByTheRollbackAndAppends) {
  const std::string full = bytesOf(20000, 3);
  for (bool byUrl : {false, true}) {
    SCOPED_TRACE(byUrl);
    TestEnvironment local;
    writeWholeFile(local.path("f.zip"), full.substr(0, 10000) + std::string(50, 'x'));
    CWinApp& app = local.app();
    ScriptServer srv([&](ScriptConn& c, int) {
      std::string req = c.readUntil("\r\n\r\n");
      c.send(partialReply(full, 5120, "Last-Modified: A\r\n"));
      c.close();
    });
    app.WriteProfileString(kSectionFileQueue, "Get07", url(srv.port()));
    app.WriteProfileString(kSectionFileQueue, "Local07", local.path("f.zip"));
    app.WriteProfileInt(kSectionFileQueue, "Start07", 10000);
    app.WriteProfileString(kSectionFileQueue, "LastMod07", "A");
    if (byUrl) local.ui().saveAnswers.push_back(local.path("f.zip"));
    auto dlg = runSession(local, byUrl ? url(srv.port()) : "#07");
    ASSERT_TRUE(dlg->m_finished);
    EXPECT_EQ(dlg->m_slot, "07");
    ASSERT_EQ(srv.requests().size(), 1u);
    EXPECT_NE(srv.requests()[0].find("Range: bytes=5120- \r\n"), std::string::npos);
    EXPECT_NE(srv.requests()[0].find("Range-If: A\r\n"), std::string::npos);
    // The stale bytes past the new end are not part of the file.
    EXPECT_EQ(readWholeFile(local.path("f.zip")), full);
    EXPECT_TRUE(queueEmpty(local, "07"));
    EXPECT_TRUE(queueEmpty(local, "00"));
  }
}

// Replies to a resumed download (asked from byte 5120) that must never corrupt the file
// or be called complete when they are not.
TEST_F(HttpSession, RepliesToAResumeAreCheckedBeforeAByteIsWritten) {
  const std::string full = bytesOf(20000, 9);
  const std::string tail = full.substr(5120);
  auto range = [&](std::int64_t first) {
    return "Content-Range: bytes " + std::to_string(first) + "-19999/20000\r\n";
  };
  struct Case {
    const char* name;
    std::vector<std::string> replies;  // one per connection
    bool finished;
    std::string box;  // the start of the one box shown, if any
  };
  const Case cases[] = {
      {"200 without a reason rewrites from the start", {"HTTP/1.1 200\r\nContent-Length: 20000\r\n\r\n" + full}, true, ""},
      {"206 from byte 0 is the whole file", {"HTTP/1.1 206 Partial\r\n" + range(0) + "\r\n" + full}, true, ""},
      {"206 from elsewhere is asked again from 0",
       {"HTTP/1.1 206 Partial\r\n" + range(7000) + "\r\n" + full.substr(7000),
        "HTTP/1.1 200 OK\r\nContent-Length: 20000\r\n\r\n" + full},
       true, ""},
      {"bytes past the length are not the file's, and the close is not awaited",
       {"HTTP/1.1 206 Partial\r\n" + range(5120) + "Content-Length: " + std::to_string(tail.size()) + "\r\n\r\n" +
        tail + "TRAILING GARBAGE"},
       true, ""},
      {"404 without a reason", {"HTTP/1.1 404\r\nContent-Length: 9\r\n\r\nnot found"}, false, "The specified item was not found"},
      {"a negative length", {"HTTP/1.1 206 Partial\r\nContent-Length: -5\r\n\r\n" + tail}, false, "Bad reply"},
      {"a chunk size that is no number",
       {"HTTP/1.1 206 Partial\r\nTransfer-Encoding: chunked\r\n\r\n10\r\n" + tail.substr(0, 16) +
        "\r\nzz\r\n" + tail},
       false, "Bad reply"},
      {"an endless header line", {"HTTP/1.1 206 Partial\r\nX-Big: " + std::string(200000, 'b') + "\r\n\r\n"}, false,
       "Bad reply"},
      {"a part that does not say which", {"HTTP/1.1 206 Partial\r\nContent-Length: 14880\r\n\r\n" + tail}, false,
       "Bad reply"},
      {"a part short of the file's end", {"HTTP/1.1 206 Partial\r\nContent-Range: bytes 5120-9999/20000\r\n\r\n" + tail},
       false, "Bad reply"},
      {"an empty body for a range", {"HTTP/1.1 206 Partial\r\n" + range(5120) + "Content-Length: 0\r\n\r\n"}, false,
       "Bad reply"},
      {"several parts",
       {"HTTP/1.1 206 Partial\r\nContent-Type: multipart/byteranges; boundary=B\r\n\r\n--B\r\n" + range(5120) +
        "\r\n" + tail + "\r\n--B--\r\n"},
       false, "Bad reply"},
      {"interim replies are passed over",
       {"HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 103 Early Hints\r\nLink: </x>\r\n\r\nHTTP/1.1 206 Partial\r\n" +
        range(5120) + "\r\n" + tail},
       true, ""},
      {"a redirect without an address is no file", {"HTTP/1.1 301 Moved\r\nContent-Length: 5\r\n\r\nmoved"}, false,
       "The server returned an error response:\n  301 = Moved"},
      {"nor is a 304 with a body", {"HTTP/1.1 304 Not Modified\r\nContent-Length: 4\r\n\r\nbody"}, false,
       "The server returned an error response:\n  304 = Not Modified"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnvironment local;
    ScriptServer srv([&](ScriptConn& c, int i) {
      c.readUntil("\r\n\r\n");
      if (static_cast<std::size_t>(i) < tc.replies.size()) c.send(tc.replies[static_cast<std::size_t>(i)]);
      // One server keeps the connection open after the body: its end is the announced length.
      if (std::string(tc.name).find("close is not awaited") != std::string::npos) ::usleep(2500000);
      c.close();
    });
    CWinApp& app = local.app();
    writeWholeFile(local.path("f.zip"), full.substr(0, 9000));
    app.WriteProfileString(kSectionFileQueue, "Get07", url(srv.port()));
    app.WriteProfileString(kSectionFileQueue, "Local07", local.path("f.zip"));
    app.WriteProfileInt(kSectionFileQueue, "Start07", 10000);
    auto dlg = runSession(local, "#07", 2000);
    EXPECT_EQ(dlg->m_finished != 0, tc.finished);
    std::string file = readWholeFile(local.path("f.zip"));
    if (tc.finished) {
      EXPECT_TRUE(file == full) << file.size();
    } else {
      EXPECT_EQ(file, full.substr(0, file.size()));
      ASSERT_EQ(local.ui().boxes.size(), 1u);
      EXPECT_EQ(local.ui().boxes[0].text.rfind(tc.box, 0), 0u) << local.ui().boxes[0].text;
    }
    ASSERT_EQ(srv.requests().size(), tc.replies.size());
    EXPECT_NE(srv.requests().back().find(tc.replies.size() > 1 ? "Range: bytes=0- " : "Range: bytes=5120- "),
              std::string::npos);
  }
}

// A server that goes silent, at any step, breaks the connection after Timeout seconds: the
// entry stays and the top line says why.
TEST_F(HttpSession, ASilentServerBreaksTheConnectionAfterTheTimeout) {
  const std::string body = bytesOf(5000, 2);
  for (int bytesBeforeSilence : {-1, 1000}) {
    SCOPED_TRACE(bytesBeforeSilence);
    TestEnvironment local;
    ScriptServer srv([&](ScriptConn& c, int) {
      c.readUntil("\r\n\r\n");
      if (bytesBeforeSilence >= 0)
        c.send(httpReply("206 Partial Content", "", body).substr(0, 60 + static_cast<std::size_t>(bytesBeforeSilence)));
      c.readUntil("never", 3500);
      c.close();
    });
    local.app().WriteProfileInt(kSectionConfig, kTimeout, 1);
    local.ui().saveAnswers.push_back(local.path("f.zip"));
    auto dlg = runSession(local, url(srv.port()), 3000);
    EXPECT_TRUE(dlg->m_paused);
    EXPECT_EQ(dlg->m_urlText.GetWindowText(), "No data received for 1 second");
    EXPECT_EQ(queueValue(local, "Get00"), url(srv.port()));
  }
}

// A login in the URL is the server's login, and its password is never shown.
TEST_F(HttpSession, ALoginInTheUrlIsSentAndNeverShown) {
  // Over plain http the login waits for the server to ask.
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    c.send(i == 0 ? httpReply("401 Unauthorized", "WWW-Authenticate: Basic realm=x\r\n", "")
                  : httpReply("404 Not Found", "", ""));
    c.close();
  });
  save("f.zip");
  std::string port = std::to_string(srv.port());
  auto dlg = runSession(env, "http://bob:s%40cret@127.0.0.1:" + port + "/f.zip");
  ASSERT_EQ(srv.requests().size(), 2u);
  EXPECT_EQ(srv.requests()[0].find("Authorization"), std::string::npos);
  EXPECT_EQ(srv.requests()[1].rfind("GET /f.zip HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(srv.requests()[1].find("\r\nHost: 127.0.0.1:" + port + "\r\n"), std::string::npos);
  EXPECT_NE(srv.requests()[1].find("Authorization: Basic Ym9iOnNAY3JldA==\r\n"), std::string::npos);
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_NE(env.ui().boxes[0].text.find("http://bob:***@127.0.0.1:" + port + "/f.zip"), std::string::npos);
  for (const std::string& shown : {env.ui().boxes[0].text, dlg->m_job.headers(), dlg->m_urlText.GetWindowText()}) {
    EXPECT_EQ(shown.find("cret"), std::string::npos) << shown;
    EXPECT_EQ(shown.find("Ym9iOnNAY3JldA"), std::string::npos) << shown;
  }
}

// A proxy's own login goes to the proxy alone, on a request and on CONNECT, from the
// configuration or the environment; its 407 says whether a login went, with the realm; no
// password, nor its Base64, is ever shown.
TEST_F(HttpSession, ProxyLoginsGoToTheProxyAndARefusalSaysSo) {
  const std::string body = bytesOf(20000, 9);
  const std::string good = "Proxy-Authorization: Basic Ym9iOnNAY3JldA==\r\n";  // bob:s@cret
  struct Case {
    const char *login, *variable, *url, *sent, *said;  // variable: nullptr the configuration; said: "" finished
  };
  for (const Case& k : {Case{"bob:s%40cret@", nullptr, "http://origin.example/f.zip", good.c_str(), ""},
                        Case{"bob:s%40cret@", "ftp_proxy", "ftp://me:ftpw@files.example/f.zip", good.c_str(), ""},
                        Case{"", nullptr, "http://origin.example/f.zip", "GET ",
                             "asks for a login (407, realm \"Inner\").\nGive it in the configuration as http://user:"},
                        Case{"bob:wrongpw@", "https_proxy", "https://origin.example/f.zip", "Basic Ym9iOndyb25ncHc=\r\n",
                             "refused the login of \"bob\" (407, realm \"Inner\").\nCheck the login in https_proxy"}}) {
    SCOPED_TRACE(k.url);
    TestEnvironment local;
    ScriptServer proxy([&](ScriptConn& c, int) {
      bool known = c.readUntil("\r\n\r\n").find(good) != std::string::npos;
      c.send(known ? httpReply("200 OK", "", body)
                   : httpReply("407 No", "Proxy-Authenticate: Basic realm=\"Inner\"\r\n", "no"));
      c.close();
    });
    const std::string setting = std::string("http://") + k.login + "127.0.0.1:" + std::to_string(proxy.port());
    if (k.variable) ::setenv(k.variable, setting.c_str(), 1);
    if (!k.variable) local.app().WriteProfileString(kSectionConfig, kProxy, setting);
    local.ui().saveAnswers.push_back(local.path("f.zip"));
    auto dlg = runSession(local, k.url);
    if (k.variable) ::unsetenv(k.variable);
    ASSERT_EQ(proxy.requests().size(), 1u);
    const std::string req = proxy.requests()[0];
    EXPECT_NE(req.find(k.sent), std::string::npos) << req;
    EXPECT_EQ(req.find(k.login[0] ? "\r\nAuthorization" : "Authorization"), std::string::npos) << req;
    EXPECT_EQ(readWholeFile(local.path("f.zip")), k.said[0] ? "" : body);
    std::string shown = dlg->m_job.headers() + dlg->m_urlText.GetWindowText();
    for (const auto& b : local.ui().boxes) shown += b.text;
    EXPECT_NE(shown.find(k.said), std::string::npos) << shown;
    for (const char* secret : {"cret", "wrongpw", "ftpw", "Ym9iOn"}) EXPECT_EQ(shown.find(secret), std::string::npos) << shown;
  }
}

// Whatever a Location holds, nothing unencoded reaches the request line.
TEST_F(HttpSession, RedirectTargetsAreSentEncoded) {
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    if (i == 0)
      c.send(httpReply("302 Found", "Location: /dir/with space/\"q\"<>\xC3\xA9.zip?a=b c%41\r\n", ""));
    else
      c.send(httpReply("200 OK", "", "ok"));
    c.close();
  });
  save("f.zip");
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  ASSERT_EQ(srv.requests().size(), 2u);
  EXPECT_EQ(srv.requests()[1].rfind("GET /dir/with%20space/%22q%22%3C%3E%C3%A9.zip?a=b%20c%41 HTTP/1.1\r\n", 0), 0u)
      << srv.requests()[1];
}

TEST_F(HttpSession, RangeRefusedSwitchesToHttp10ThenGivesUp) {
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send(httpReply("416 Requested Range Not Satisfiable", "", "nope"));
    c.close();
  });
  save("f.zip");
  auto dlg = runSession(env, url(srv.port()));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].rfind("GET /dir/f.zip HTTP/1.0\r\n", 0), 0u);
  EXPECT_EQ(reqs[1].find("Range"), std::string::npos);
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text,
            "The server returned an error response:\n  416 = Requested Range Not Satisfiable\n\nAborting.");
  EXPECT_TRUE(queueEmpty(env, "00"));
  EXPECT_EQ(dlg->m_noResumeNote.GetWindowText(), "(This server does not support resuming.)");
}

// A 5xx says nothing about ranges, whoever sends it (the origin, or a proxy whose origin is
// down): the entry is kept for later, never marked as a server that cannot resume.
TEST_F(HttpSession, ServerErrorAsksToResumeLaterAndKeepsRanges) {
  for (bool viaProxy : {false, true}) {
    SCOPED_TRACE(viaProxy ? "through the proxy" : "direct");
    TestEnvironment local;
    ScriptServer srv([&](ScriptConn& c, int) {
      c.readUntil("\r\n\r\n");
      c.send(httpReply("500 Internal Error", "", ""));
      c.close();
    });
    if (viaProxy) local.app().WriteProfileString(kSectionConfig, kProxy, "127.0.0.1:" + std::to_string(srv.port()));
    local.ui().saveAnswers.push_back(local.path("f.zip"));
    local.ui().boxAnswers = {IDYES};
    std::string u = viaProxy ? "http://origin.example/dir/f.zip" : url(srv.port());
    runSession(local, u);
    EXPECT_EQ(srv.requests().size(), 1u);
    ASSERT_EQ(local.ui().boxes.size(), 1u);
    EXPECT_EQ(local.ui().boxes[0].type & MB_TYPEMASK, MB_YESNO);
    EXPECT_EQ(queueValue(local, "StupidServer00"), "");
    EXPECT_EQ(queueValue(local, "Get00"), u);
  }
}

// Passing trouble (a busy gateway, or a 500 once bytes were resumed) pauses like a broken
// connection: the resume point and the entry stay, and the server is not marked as one
// that cannot resume.
TEST_F(HttpSession, TransientServerErrorsPauseWithTheEntryKept) {
  const std::pair<const char*, std::int64_t> cases[] = {
      {"502 Bad Gateway", 0}, {"503", 0}, {"504 Gateway Timeout", 0}, {"500 Internal Error", 4096}};
  for (const auto& [status, start] : cases) {
    SCOPED_TRACE(status);
    TestEnvironment local;
    ScriptServer srv([&](ScriptConn& c, int) {
      c.readUntil("\r\n\r\n");
      c.send(httpReply(status, "", "<html>error page</html>"));
      c.close();
    });
    CWinApp& app = local.app();
    writeWholeFile(local.path("f.zip"), std::string(static_cast<std::size_t>(start), 'a'));
    app.WriteProfileString(kSectionFileQueue, "Get07", url(srv.port()));
    app.WriteProfileString(kSectionFileQueue, "Local07", local.path("f.zip"));
    app.WriteProfileInt(kSectionFileQueue, "Start07", start + 4096);
    app.WriteProfileInt(kSectionConfig, kRollback, 4);
    auto dlg = runSession(local, "#07");
    EXPECT_EQ(srv.connections(), 1);
    EXPECT_TRUE(local.ui().boxes.empty());
    EXPECT_EQ(dlg->m_paused, 1);
    EXPECT_EQ(queueValue(local, "Start07"), std::to_string(start + 4096));
    EXPECT_EQ(queueValue(local, "StupidServer07"), "");
    EXPECT_EQ(readWholeFile(local.path("f.zip")), std::string(static_cast<std::size_t>(start), 'a'));
  }
}

TEST_F(HttpSession, FullReplyToARangeRewritesFromTheStart) {
  const std::string full = bytesOf(9000, 5);
  writeWholeFile(env.path("f.zip"), std::string(8000, 'z'));
  CWinApp& app = env.app();
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send(httpReply("200 OK", "", full));
    c.close();
  });
  app.WriteProfileString(kSectionFileQueue, "Get03", url(srv.port()));
  app.WriteProfileString(kSectionFileQueue, "Local03", env.path("f.zip"));
  app.WriteProfileInt(kSectionFileQueue, "Start03", 8000);
  auto dlg = runSession(env, "#03");
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), full);
  EXPECT_EQ(dlg->m_noResumeNote.GetWindowText(), "(This server does not support resuming.)");
}

TEST_F(HttpSession, BasicAuthorizationPromptsUntilAccepted) {
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    if (i < 2)
      c.send(httpReply("401 Unauthorized", "WWW-Authenticate: Basic realm=\"Files\"\r\n", "no"));
    else
      c.send(httpReply("206 Partial Content", "", "secret"));
    c.close();
  });
  save("f.zip");
  std::vector<std::string> prompts;
  auto answer = [&](const char* user, const char* pass) {
    return [&, user, pass](CDialog& d) {
      prompts.push_back(d.ControlText(1016));
      d.SetControlText(1014, user);
      d.SetControlText(1015, pass);
      d.ViewCommand(IDOK);
    };
  };
  env.ui().dialogActions[153] = {answer("bob", "wrong"), answer("bob", "pw")};
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].find("Authorization"), std::string::npos);
  EXPECT_NE(reqs[1].find("Authorization: Basic Ym9iOndyb25n\r\n"), std::string::npos);
  EXPECT_NE(reqs[2].find("Authorization: Basic Ym9iOnB3\r\n"), std::string::npos);
  std::string expect = "Enter username and password for \"Files\" at 127.0.0.1";
  EXPECT_EQ(prompts, (std::vector<std::string>{expect, expect}));
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "secret");
}

TEST_F(HttpSession, RedirectsAreResolvedAndCredentialsStayWithTheirServer) {
  ScriptServer other([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send(httpReply("206 Partial Content", "", "moved body"));
    c.close();
  });
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    if (i == 0)
      c.send(httpReply("401 Unauthorized", "WWW-Authenticate: Basic realm=x\r\n", ""));
    else if (i == 1)
      c.send(httpReply("302 Found", "Location: ../elsewhere/g.zip\r\n", "dropped body"));
    else
      c.send(httpReply("302 Found", "Location: http://127.0.0.1:" + std::to_string(other.port()) + "/h.zip\r\n", ""));
    c.close();
  });
  save("f.zip");
  env.ui().dialogActions[153] = {[](CDialog& d) {
    d.SetControlText(1014, "u");
    d.SetControlText(1015, "p");
    d.ViewCommand(IDOK);
  }};
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[2].rfind("GET /elsewhere/g.zip HTTP/1.1\r\n", 0), 0u);
  EXPECT_NE(reqs[2].find("Authorization: Basic dTpw"), std::string::npos);
  ASSERT_EQ(other.requests().size(), 1u);
  EXPECT_EQ(other.requests()[0].find("Authorization"), std::string::npos);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "moved body");
}

TEST_F(HttpSession, EndlessRedirectsAreGivenUp) {
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send(httpReply("302 Found", "Location: /dir/f.zip\r\n", ""));
    c.close();
  });
  save("f.zip");
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_EQ(srv.connections(), 21);
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text.rfind("Too many redirections", 0), 0u);
  EXPECT_TRUE(queueEmpty(env, "00"));
}

TEST_F(HttpSession, NotFoundIsReportedAndTheEntryRemoved) {
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send(httpReply("404 Not Found", "", "gone"));
    // The rest of the reply would only be read if the session went on with it.
    ::usleep(300000);
    c.close();
  });
  save("f.zip");
  auto dlg = runSession(env, url(srv.port()));
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text, "The specified item was not found on the server.  Verify URL is correct:\n  " +
                                        url(srv.port()) + "\nAborting.");
  EXPECT_TRUE(queueEmpty(env, "00"));
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "");
}

TEST_F(HttpSession, ChunkedBodyIsDecoded) {
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n");
    ::usleep(50000);
    c.send("7;ext=1\r\n, world\r\n0\r\n\r\n");
    c.close();
  });
  save("f.zip");
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "hello, world");
}

TEST_F(HttpSession, ChangedFileOnServerRestartsFromZero) {
  const std::string fresh = bytesOf(12000, 9);
  writeWholeFile(env.path("f.zip"), std::string(10000, 'o'));
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    if (i == 0) {
      c.send("HTTP/1.1 206 Partial Content\r\nLast-Modified: NEW\r\nContent-Range: bytes 5120-11119/11120\r\n"
             "Content-Length: 6000\r\n\r\n");
      ::usleep(300000);
    } else {
      c.send(httpReply("206 Partial Content", "Last-Modified: NEW\r\n", fresh));
    }
    c.close();
  });
  CWinApp& app = env.app();
  app.WriteProfileString(kSectionFileQueue, "Get01", url(srv.port()));
  app.WriteProfileString(kSectionFileQueue, "Local01", env.path("f.zip"));
  app.WriteProfileInt(kSectionFileQueue, "Start01", 10000);
  app.WriteProfileString(kSectionFileQueue, "LastMod01", "OLD");
  auto dlg = runSession(env, "#01");
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_NE(reqs[0].find("Range: bytes=5120- \r\nHost"), std::string::npos) << reqs[0];
  EXPECT_NE(reqs[1].find("Range: bytes=0- \r\n"), std::string::npos);
  EXPECT_EQ(reqs[1].find("Range-If"), std::string::npos);
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), fresh);
}

// The bytes fetched again on a resume are compared before anything is written: a server
// whose validators never change (or that has none) while its file does is caught, and an
// earlier range tells a tail damaged on disk from another version.
TEST_F(HttpSession, RollbackBytesAreComparedBeforeTheyAreWritten) {
  const std::string old = bytesOf(20000, 5), fresh = bytesOf(20000, 6);
  std::string damaged = old.substr(0, 10000);
  damaged.replace(8000, 2000, 2000, 'd');
  struct Case {
    const char* name;
    std::string onDisk, served;
    std::vector<std::string> ranges;  // asked, in order ("" any)
    std::string note;
  };
  const Case cases[] = {
      {"another version of the same length, without validators", old.substr(0, 10000), fresh, {"5120-", "2560-", "0-"},
       "(The file changed on the server.)"},
      {"a damaged tail is written again", damaged, old, {"5120-", "2560-", ""}, ""},
      {"the same bytes go on", old.substr(0, 10000), old, {"5120-"}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnvironment local;
    ScriptServer srv([&](ScriptConn& c, int) {
      std::string req = c.readUntil("\r\n\r\n");
      auto at = req.find("Range: bytes=");
      c.send(partialReply(tc.served, at == std::string::npos ? 0 : std::stoul(req.substr(at + 13))));
      c.close();
    });
    writeWholeFile(local.path("f.zip"), tc.onDisk);
    local.app().WriteProfileString(kSectionFileQueue, "Get07", url(srv.port()));
    local.app().WriteProfileString(kSectionFileQueue, "Local07", local.path("f.zip"));
    local.app().WriteProfileInt(kSectionFileQueue, "Start07", 10000);
    auto dlg = runSession(local, "#07");
    EXPECT_TRUE(dlg->m_finished);
    EXPECT_TRUE(readWholeFile(local.path("f.zip")) == tc.served);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), tc.ranges.size());
    for (std::size_t i = 0; i < reqs.size(); ++i)
      EXPECT_TRUE(tc.ranges[i].empty() || reqs[i].find("Range: bytes=" + tc.ranges[i] + " ") != std::string::npos) << i;
    EXPECT_EQ(dlg->m_noResumeNote.GetWindowText(), tc.note);
  }
}

TEST_F(HttpSession, WithoutTimersTheDisplayFollowsEveryBlock) {
  CWnd::SetTimersAvailable(false);
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 20480\r\n\r\n" + std::string(10240, 'a'));
    ::usleep(200000);
    c.send(std::string(10240, 'b'));
    c.close();
  });
  save("f.zip");
  env.app().WriteProfileInt(kSectionConfig, kExit, 0);
  env.ui().endSessionAtRest = false;
  env.app().m_lpCmdLine = url(srv.port());
  CDownloadDlg dlg;
  QObject scope;
  std::string midway;
  QTimer::singleShot(100, &scope, [&] { midway = dlg.m_line2Text.GetWindowText(); });
  QTimer::singleShot(900, &scope, [&] { dlg.EndDialog(-1); });
  dlg.DoModal();
  CWnd::SetTimersAvailable(true);
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text,
            "You are running out of resources (timers).  Tarnwick screen updates won't work as well.");
  EXPECT_TRUE(dlg.m_finished);
  EXPECT_EQ(midway, "10.0k of 20.0k (50%)");
  EXPECT_EQ(dlg.m_line2Text.GetWindowText(), "20.0k of 20.0k (100%)");
}

// Display refreshes come a whole second apart, however early a coarse timer ticks.
TEST_F(HttpSession, RefreshesComeASecondApart) {
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 20480\r\n\r\n" + std::string(10240, 'a'));
    c.readUntil("never", 800);
    c.close();
  });
  save("f.zip");
  env.ui().endSessionAtRest = false;
  env.app().m_lpCmdLine = url(srv.port());
  CDownloadDlg dlg;
  QObject scope;
  int refreshes = -1;
  QTimer::singleShot(250, &scope, [&] {
    DWORD before = dlg.m_lastSampleTick;
    for (int i = 0; i < 10; ++i) dlg.SendMessage(WM_TIMER, 1, 0);
    refreshes = dlg.m_lastSampleTick != before;
    dlg.EndDialog(-1);
  });
  dlg.DoModal();
  EXPECT_EQ(refreshes, 0);
}

TEST_F(HttpSession, LongLocationsAndAnEmptyStatusLine) {
  std::string longPath = "/signed/" + std::string(600, 'k') + ".zip";
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    if (i == 0)
      c.send(httpReply("302 Found", "Location: " + longPath + "\r\n", ""));
    else
      c.send("\r\nok");  // no status line: nothing of it is the file
    c.close();
  });
  save("f.zip");
  auto dlg = runSession(env, url(srv.port()));
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].rfind("GET " + longPath + " HTTP/1.1\r\n", 0), 0u);
  EXPECT_FALSE(dlg->m_finished);
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text, "Bad reply from 127.0.0.1:\n  The reply is not HTTP: \"ok\"");
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "");
  EXPECT_EQ(queueValue(env, "Get00"), url(srv.port(), longPath));
}

TEST_F(HttpSession, AWriteFailureStopsTheTransferAndKeepsTheEntry) {
  ScriptServer srv([&](ScriptConn& c, int) {
    c.readUntil("\r\n\r\n");
    c.send("HTTP/1.1 206 Partial Content\r\nContent-Length: 300000\r\n\r\n");
    for (int i = 0; i < 30; ++i) c.send(std::string(10000, 'd'));
    c.close();
  });
  env.ui().saveAnswers.push_back(std::string("/dev/full"));
  auto dlg = runSession(env, url(srv.port()));
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text, "Error writing to output file:\n  /dev/full: No space left on device\nAborting.");
  EXPECT_FALSE(dlg->m_finished);
  EXPECT_EQ(queueValue(env, "Get00"), url(srv.port()));
}

TEST_F(HttpSession, ABreakWhileARedirectIsReadOutResumesAtTheOldPoint) {
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    if (i == 0) {
      c.send("HTTP/1.1 302 Found\r\nLocation: /new.zip\r\nContent-Length: 50000\r\n\r\n" +
             std::string(20000, 'r'));
      ::usleep(200000);
      c.reset();
      return;
    }
    c.send(httpReply("206 Partial Content", "", "new body"));
    c.close();
  });
  save("f.zip");
  env.ui().endSessionAtRest = false;
  env.app().m_lpCmdLine = url(srv.port());
  CDownloadDlg dlg;
  QObject scope;
  QTimer::singleShot(600, &scope, [&] {
    EXPECT_TRUE(dlg.m_paused);
    EXPECT_EQ(dlg.m_job.startOffset(), 0);  // the discarded body never reached the file
    dlg.ViewCommand(3);
  });
  QTimer::singleShot(3000, &scope, [&] { dlg.EndDialog(-1); });
  dlg.DoModal();
  EXPECT_TRUE(dlg.m_finished);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[1].rfind("GET /new.zip HTTP/1.1\r\nRange: bytes=0- \r\n", 0), 0u);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "new body");
}

// Header lines are taken whole however the bytes arrive, up to the header's limits: a line
// split across packets, a large header block that stays within them (it used to stall
// until the inactivity limit), and one beyond them.
TEST_F(HttpSession, HeaderLinesAreReadWholeWithinTheirLimits) {
  std::string filler;
  for (int i = 0; i < 195; ++i) filler += "X-Filler-" + std::to_string(i) + ": " + std::string(1000, 'f') + "\r\n";
  std::string tooMuch;
  for (int i = 0; i < 300; ++i) tooMuch += "X-Filler: " + std::string(1000, 'f') + "\r\n";
  const std::tuple<const char*, std::vector<std::string>, bool> cases[] = {
      {"split line", {"HTTP/1.1 206 Partial Content\r\nContent-Le", "ngth: 4\r\n\r\nabcd"}, true},
      {"195 KiB header", {"HTTP/1.1 206 Partial Content\r\n" + filler, "Content-Length: 4\r\n\r\nabcd"}, true},
      {"300 KiB header", {"HTTP/1.1 206 Partial Content\r\n" + tooMuch, "Content-Length: 4\r\n\r\nabcd"}, false},
  };
  for (const auto& [name, parts, whole] : cases) {
    SCOPED_TRACE(name);
    TestEnvironment local;
    local.app().WriteProfileInt(kSectionConfig, kTimeout, 5);
    ScriptServer srv([&](ScriptConn& c, int) {
      c.readUntil("\r\n\r\n");
      for (const auto& p : parts) {
        c.send(p);
        ::usleep(100000);
      }
      c.close();
    });
    local.ui().saveAnswers.push_back(local.path("f.zip"));
    auto dlg = runSession(local, url(srv.port()));
    EXPECT_EQ(dlg->m_finished != 0, whole);
    if (whole) {
      EXPECT_EQ(dlg->m_job.totalSize(), 4);
      EXPECT_EQ(readWholeFile(local.path("f.zip")), "abcd");
    } else {
      ASSERT_FALSE(local.ui().boxes.empty());
      EXPECT_NE(local.ui().boxes[0].text.find("The reply's header is too long."), std::string::npos);
    }
  }
}

}  // namespace

// A broken download tries again by itself: after a second when the attempt brought a
// meaningful amount (from a little before its bytes), after 1, 2 … s or the server's
// Retry-After after one that did not, and pauses once the tries are used up. A missing file is never tried again.
// Standard output cannot take bytes back: a break goes on from exactly the last byte
// written, and a server that sends the file from its start again ends the download.
TEST(HttpRetry, StandardOutputGoesOnFromItsLastByteOrEnds) {
  const std::string body = bytesOf(200000, 9);
  const std::string full = httpReply("200 OK", "", body);
  const std::size_t first = 150000 - (full.size() - body.size());  // body bytes in the first reply
  // The second reply: the rest, the file from its start, or the rest of a longer file.
  for (int second : {0, 1, 2}) {
    bool resumes = second == 0;
    SCOPED_TRACE(second);
    TestEnvironment env;
    env.app().WriteProfileInt(kSectionConfig, kRetries, 3);
    std::vector<std::string> ranges;
    ScriptServer srv([&](ScriptConn& c, int i) {
      std::string req = c.readUntil("\r\n\r\n");
      ranges.push_back(req.substr(req.find("Range: ") + 7, req.find("\r\n", req.find("Range: ")) - req.find("Range: ") - 7));
      if (i == 0) {
        c.send(full.substr(0, 150000));
        ::usleep(100000);
        c.reset();
      } else {
        c.send(second == 0 ? partialReply(body, first) : second == 1 ? full : partialReply(body + "more", first));
        c.close();
      }
    });
    char path[] = "/tmp/tarnwick-stdout-XXXXXX";
    int file = ::mkstemp(path);
    int saved = ::dup(1);
    ::dup2(file, 1);
    auto dlg = runSession(env, "http://127.0.0.1:" + std::to_string(srv.port()) + "/f.bin", 10000, kStandardOutput);
    ::dup2(saved, 1);
    ::close(saved);
    std::string written = readWholeFile(path);
    ::close(file);
    ::unlink(path);
    ASSERT_EQ(ranges.size(), 2u);
    EXPECT_EQ(ranges[1], "bytes=" + std::to_string(first) + "- ");
    EXPECT_EQ(dlg->m_finished != 0, resumes);
    EXPECT_EQ(written, resumes ? body : body.substr(0, first));
    EXPECT_TRUE(queueEmpty(env, "00"));
    if (second == 2) {
      EXPECT_EQ(dlg->m_job.endReason().rfind("The file changed on the server", 0), 0u) << dlg->m_job.endReason();
    }
  }
}

TEST(HttpRetry, BrokenDownloadsTryAgainByThemselves) {
  using Clock = std::chrono::steady_clock;
  const std::string body = bytesOf(300000, 5);
  auto partial = [&](ScriptConn& c, std::int64_t from, std::size_t n) {
    c.send(partialReply(body, static_cast<std::size_t>(from), "", n));
  };
  auto rangeFrom = [](const std::string& request) {
    auto at = request.find("bytes=");
    return std::stoll(request.substr(at + 6));
  };
  struct Case {
    const char* name;
    int retries;
    // Serves connection i; false: the download should not get further than this one.
    std::function<void(ScriptConn&, int)> serve;
    int connections;
    bool finished;
    std::vector<double> minGaps;  // seconds between one connection and the next, at least
    std::string topLine;          // after the session, "" for any
  };
  const Case cases[] = {
      {"resets after bytes: on after a second, the wait after a break always applies",
       5,
       [&](ScriptConn& c, int i) {
         std::int64_t from = rangeFrom(c.readUntil("\r\n\r\n"));
         partial(c, from, i < 2 ? 100000 : body.size());
         if (i < 2) {
           ::usleep(100000);
           c.reset();
         } else {
           c.close();
         }
       },
       3, true, {0.9, 0.9}, ""},
      {"one byte, then a reset, forever: no progress, so it pauses after the setting's attempts",
       3,
       [&](ScriptConn& c, int) {
         std::int64_t from = rangeFrom(c.readUntil("\r\n\r\n"));
         partial(c, from, 1);
         ::usleep(50000);
         c.reset();
       },
       3, false, {0.9, 1.9}, ""},
      {"busy, then closed before a reply: waits",
       5,
       [&](ScriptConn& c, int i) {
         std::int64_t from = rangeFrom(c.readUntil("\r\n\r\n"));
         if (i == 0) c.send("HTTP/1.1 503 Service Unavailable\r\nRetry-After: 2\r\nContent-Length: 0\r\n\r\n");
         if (i == 2) partial(c, from, body.size());
         c.close();
       },
       3, true, {1.9, 1.9}, ""},
      {"nothing ever comes: gives up after as many attempts as the setting says",
       2,
       [&](ScriptConn& c, int) {
         c.readUntil("\r\n\r\n");
         c.close();
       },
       2, false, {0.9}, "Gave up after 2 attempts without data: Connection broken"},
      {"a missing file is final",
       5,
       [&](ScriptConn& c, int) {
         c.readUntil("\r\n\r\n");
         c.send(httpReply("404 Not Found", "", ""));
         c.close();
       },
       1, false, {}, ""},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnvironment env;
    env.app().WriteProfileInt(kSectionConfig, kRetries, tc.retries);
    std::vector<Clock::time_point> at;
    std::mutex m;
    ScriptServer srv([&](ScriptConn& c, int i) {
      {
        std::lock_guard<std::mutex> lock(m);
        at.push_back(Clock::now());
      }
      tc.serve(c, i);
    });
    env.ui().saveAnswers.push_back(env.path("f.bin"));
    auto dlg = runSession(env, "http://127.0.0.1:" + std::to_string(srv.port()) + "/f.bin", 20000);
    EXPECT_EQ(dlg->m_finished != 0, tc.finished);
    EXPECT_EQ(srv.connections(), tc.connections);
    if (tc.finished) {
      EXPECT_TRUE(readWholeFile(env.path("f.bin")) == body);
    }
    std::lock_guard<std::mutex> lock(m);
    for (std::size_t i = 0; i < tc.minGaps.size() && i + 1 < at.size(); ++i)
      EXPECT_GE(std::chrono::duration<double>(at[i + 1] - at[i]).count(), tc.minGaps[i]) << "gap " << i;
    if (!tc.topLine.empty()) {
      EXPECT_EQ(dlg->m_urlText.GetWindowText(), tc.topLine);
      EXPECT_EQ(dlg->m_job.endReason(), tc.topLine);
      EXPECT_TRUE(dlg->m_paused);
      EXPECT_FALSE(queueValue(env, "Get00").empty());
    }
  }
}

// Tries that bring nothing do not wear the resume point down by the rollback each time.
TEST(HttpRetry, FruitlessTriesKeepTheResumePoint) {
  TestEnvironment env;
  env.app().WriteProfileInt(kSectionConfig, kRetries, 3);
  const std::string full = bytesOf(20000, 4);
  writeWholeFile(env.path("f.bin"), full.substr(0, 10000));
  ScriptServer srv([&](ScriptConn& c, int i) {
    c.readUntil("\r\n\r\n");
    if (i == 2) c.send(partialReply(full, 5120));
    c.close();
  });
  CWinApp& app = env.app();
  app.WriteProfileString(kSectionFileQueue, "Get07", "http://127.0.0.1:" + std::to_string(srv.port()) + "/f.bin");
  app.WriteProfileString(kSectionFileQueue, "Local07", env.path("f.bin"));
  app.WriteProfileInt(kSectionFileQueue, "Start07", 10000);
  auto dlg = runSession(env, "#07", 10000);
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_TRUE(readWholeFile(env.path("f.bin")) == full);
  for (const auto& r : srv.requests()) EXPECT_NE(r.find("Range: bytes=5120- \r\n"), std::string::npos) << r;
}
