// FTP sessions in-process against a scripted loopback server: the control conversation
// byte for byte, and the data connection in both modes.
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <map>
#include <regex>

#include "script_server.h"
#include "session_helpers.h"
#include "transfer/ftp_transfer.h"

namespace {

// One scripted FTP server conversation. Commands get the default replies of a willing
// server unless `replies` holds replies for that verb, taken in order.
struct FtpScript {
  std::string greeting = "220 Ready\r\n";
  std::map<std::string, std::deque<std::string>> replies;
  std::string body;            // the file sent on the data connection
  std::string retrReply;       // default: 150 naming the size of body
  // What happens on the data connection; default: the body, then an orderly close.
  std::function<void(int fd, const FtpScript&)> serveData;
  std::function<void(const FtpScript&)> beforeData;  // runs before the data connection is made
  std::string pasvHost = "127,0,0,1";  // the address the PASV reply names
  bool epsv = false;                   // EPSV is understood (else refused as unknown)
  std::atomic<bool> dataServed{false};
  std::string closeOn;  // the verb at which the server drops the control connection unanswered
  int portPort = 0;     // the port the last PORT command named
  std::size_t restAt = 0;  // the offset the last REST named
  std::string finalReply = "226 Transfer complete.\r\n";  // after the data; "" hangs up instead

  std::string reply(const std::string& verb, const std::string& arg) {
    auto& q = replies[verb];
    if (!q.empty()) {
      std::string r = q.front();
      q.pop_front();
      return r;
    }
    if (verb == "USER") return "331 Password required\r\n";
    if (verb == "PASS") return "230 Logged in\r\n";
    if (verb == "TYPE") return "200 Type set to I\r\n";
    if (verb == "PORT") return "200 PORT command successful\r\n";
    if (verb == "REST") return "350 Restarting at " + arg + "\r\n";
    if (verb == "RETR")
      return retrReply.empty() ? "150 Opening BINARY mode data connection for f.zip (" + std::to_string(body.size()) +
                                     " bytes).\r\n"
                               : retrReply;
    return "502 Command not implemented\r\n";
  }

  void converse(ScriptConn& c) {
    c.send(greeting);
    std::string portHost;
    int pasvFd = -1;
    for (;;) {
      std::string line = c.readLine(3000);
      if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) break;
      line.resize(line.size() - 2);
      std::string verb = line.substr(0, line.find(' '));
      std::string arg = line.size() > verb.size() ? line.substr(verb.size() + 1) : "";
      std::string r;
      if (verb == closeOn) break;
      if (verb == "REST") restAt = std::stoul(arg);
      if (verb == "PORT") {
        std::smatch m;
        std::regex re("(\\d+),(\\d+),(\\d+),(\\d+),(\\d+),(\\d+)");
        if (std::regex_match(arg, m, re)) {
          portHost = m[1].str() + "." + m[2].str() + "." + m[3].str() + "." + m[4].str();
          portPort = std::stoi(m[5]) * 256 + std::stoi(m[6]);
        }
      }
      if (verb == "PASV" && replies["PASV"].empty()) {
        int port = 0;
        pasvFd = listenLoopback(port);
        r = "227 Entering Passive Mode (" + pasvHost + "," + std::to_string(port / 256) + "," +
            std::to_string(port % 256) + ").\r\n";
      } else if (verb == "EPSV" && epsv) {
        int port = 0;
        pasvFd = listenLoopback(port);
        r = "229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n";
      } else {
        r = reply(verb, arg);
      }
      c.send(r);
      if (verb == "RETR" && r[0] == '1') {
        if (beforeData) beforeData(*this);
        int fd = pasvFd >= 0 ? acceptWithTimeout(pasvFd, 3000) : connectLoopback(portHost, portPort);
        if (fd < 0) break;
        if (serveData)
          serveData(fd, *this);
        else {
          sendAll(fd, body);
          ::close(fd);
        }
        dataServed = true;
        if (finalReply.empty()) break;
        c.send(finalReply);
      }
    }
    if (pasvFd >= 0) ::close(pasvFd);
  }

  static void sendAll(int fd, const std::string& data) {
    std::size_t off = 0;
    while (off < data.size()) {
      ssize_t n = ::send(fd, data.data() + off, data.size() - off, MSG_NOSIGNAL);
      if (n <= 0) return;
      off += static_cast<std::size_t>(n);
    }
  }
};

// The commands a session sent, one per element, without their line ends.
std::vector<std::string> commands(const std::string& received) {
  std::vector<std::string> out;
  std::size_t at = 0;
  for (auto end = received.find("\r\n"); end != std::string::npos; end = received.find("\r\n", at)) {
    out.push_back(received.substr(at, end - at));
    at = end + 2;
  }
  return out;
}

using Cmds = std::vector<std::string>;

struct FtpSession : ::testing::Test {
  // Most conversations below are the active-mode ones; passive mode has its own test.
  FtpSession() { env.app().WriteProfileInt(kSectionConfig, kFTPPassive, 0); }
  TestEnvironment env;
  std::string url(int port, const std::string& path = "/pub/f.zip") {
    return "ftp://127.0.0.1:" + std::to_string(port) + path;
  }
  void save(TestEnvironment& e, const std::string& name) { e.ui().saveAnswers.push_back(e.path(name)); }
  void queueEntry(const std::string& slot, const std::string& u, const std::string& local, std::int64_t start) {
    env.app().WriteProfileString(kSectionFileQueue, "Get" + slot, u);
    env.app().WriteProfileString(kSectionFileQueue, "Local" + slot, local);
    env.app().WriteProfileInt(kSectionFileQueue, "Start" + slot, start);
  }
};

TEST_F(FtpSession, NewAnonymousDownloadInActiveMode) {
  FtpScript ftp;
  ftp.body = bytesOf(40000);
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  save(env, "f.zip");
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), ftp.body);
  EXPECT_TRUE(queueEmpty(env, "00"));
  EXPECT_EQ(dlg->m_job.totalSize(), 40000);
  ASSERT_EQ(srv.requests().size(), 1u);
  Cmds sent = commands(srv.requests()[0]);
  ASSERT_EQ(sent.size(), 8u) << srv.requests()[0];
  // PORT names the control connection's local address and the listening port.
  std::smatch m;
  ASSERT_TRUE(std::regex_match(sent[5], m, std::regex("PORT 127,0,0,1,(\\d+),(\\d+)"))) << sent[5];
  int port = std::stoi(m[1]) * 256 + std::stoi(m[2]);
  EXPECT_GT(port, 0);
  EXPECT_EQ(sent,
            (Cmds{"USER anonymous", "PASS tarnwick@", "TYPE I", "SIZE /pub/f.zip", "MDTM /pub/f.zip", sent[5], "REST 0",
                  "RETR /pub/f.zip"}));
  // The header log: each reply line and each command as it went.
  EXPECT_EQ(dlg->m_job.headers().substr(0, dlg->m_job.headers().find("\r\n226 ") + 2),
            "Connecting to:  127.0.0.1\r\n\r\n220 Ready\r\n:::::USER anonymous\r\n331 Password required\r\n"
            ":::::PASS tarnwick@\r\n230 Logged in\r\n:::::TYPE I\r\n200 Type set to I\r\n"
            ":::::SIZE /pub/f.zip\r\n502 Command not implemented\r\n:::::MDTM /pub/f.zip\r\n"
            "502 Command not implemented\r\n:::::" +
                sent[5] +
                "\r\n200 PORT command successful\r\n:::::REST 0\r\n350 Restarting at 0\r\n:::::RETR "
                "/pub/f.zip\r\n150 Opening BINARY mode data connection for f.zip (40000 bytes).\r\n");
  EXPECT_EQ(dlg->m_statusIcon.GetIcon(), 151);
}

// Bytes after the size the server named are not the file's; a size that cannot be read is
// no size, and the data connection's close ends the file.
TEST_F(FtpSession, BytesBeyondTheNamedSizeAreNeverWritten) {
  const std::pair<const char*, std::size_t> cases[] = {
      {"(200000 bytes).", 200000}, {"(300,000 bytes).", 300000}, {"(about 300000 bytes).", 300000}};
  for (const auto& [size, kept] : cases) {
    SCOPED_TRACE(size);
    TestEnvironment local;
    FtpScript ftp;
    ftp.body = bytesOf(300000);
    ftp.retrReply = std::string("150 Opening BINARY mode data connection for f.zip ") + size + "\r\n";
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    save(local, "f.zip");
    auto dlg = runSession(local, url(srv.port()));
    EXPECT_TRUE(dlg->m_finished);
    EXPECT_TRUE(readWholeFile(local.path("f.zip")) == ftp.body.substr(0, kept));
    EXPECT_TRUE(queueEmpty(local, "00"));
  }
}

// Greetings and login replies that a willing server may send: each still ends in one
// USER, one PASS and the whole file.
TEST_F(FtpSession, GreetingAndLoginVariants) {
  struct Case {
    const char* name;
    std::string greeting;
    std::map<std::string, std::deque<std::string>> replies;
  };
  const Case cases[] = {
      {"multi-line greeting",
       "220-Welcome\r\n220-Second line\r\n230-not the end\r\nplain text line\r\n220 Ready\r\n",
       {}},
      {"greeting split across lines arriving apart", "220-Wel", {}},
      {"120 before the greeting", "120 Service ready in 1 minute\r\n", {}},
      {"230 to USER", "220 Ready\r\n", {{"USER", {"230 No password needed\r\n"}}}},
      {"multi-line reply to PASS",
       "220 Ready\r\n",
       {{"PASS", {"230-Welcome\r\n230-Rules apply\r\n230 Logged in\r\n"}}}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    TestEnvironment local;
    FtpScript ftp;
    ftp.greeting = tc.greeting;
    ftp.replies = tc.replies;
    ftp.body = bytesOf(5000, 2);
    bool split = tc.greeting == "220-Wel";
    ScriptServer srv([&](ScriptConn& c, int) {
      if (split) {
        c.send("220-Wel");
        ::usleep(100000);
        c.send("come\r\n220 Rea");
        ::usleep(100000);
        ftp.greeting = "dy\r\n";
      }
      ftp.converse(c);
    });
    save(local, "f.zip");
    auto dlg = runSession(local, url(srv.port()));
    EXPECT_TRUE(dlg->m_finished);
    EXPECT_EQ(readWholeFile(local.path("f.zip")), ftp.body);
    Cmds sent = commands(srv.requests().at(0));
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[0], "USER anonymous");
    EXPECT_EQ(sent[1], "PASS tarnwick@");
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(), [](auto& s) { return s.rfind("USER", 0) == 0; }), 1);
    // Every greeting line stands in the log before the first command.
    std::string beforeUser = dlg->m_job.headers().substr(0, dlg->m_job.headers().find(":::::USER"));
    if (split)
      EXPECT_EQ(beforeUser, "Connecting to:  127.0.0.1\r\n\r\n220-Welcome\r\n220 Ready\r\n");
    else
      EXPECT_EQ(beforeUser, "Connecting to:  127.0.0.1\r\n\r\n" + tc.greeting);
  }
}

// Refusals: the server's reply in a box, then "resume later?"; Yes keeps entry and file,
// No removes both.
TEST_F(FtpSession, RefusalsAskToResumeLater) {
  struct Case {
    const char* name;
    std::string greeting;
    std::map<std::string, std::deque<std::string>> replies;
    std::string shown;
  };
  const Case cases[] = {
      {"421 greeting", "421 Too many users\r\n", {}, "421 Too many users\r\n"},
      {"550 to RETR", "220 Ready\r\n", {{"RETR", {"550 No such file\r\n"}}}, "550 No such file\r\n"},
      {"multi-line 530 to USER",
       "220 Ready\r\n",
       {{"USER", {"530-Not here\r\n530 Go away\r\n"}}},
       "530-Not here\r\n530 Go away\r\n"},
  };
  for (const auto& tc : cases) {
    for (int answer : {IDYES, IDNO}) {
      SCOPED_TRACE(std::string(tc.name) + (answer == IDYES ? " / Yes" : " / No"));
      TestEnvironment local;
      FtpScript ftp;
      ftp.greeting = tc.greeting;
      ftp.replies = tc.replies;
      ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
      save(local, "f.zip");
      local.ui().boxAnswers = {IDOK, answer};
      auto dlg = runSession(local, url(srv.port()));
      ASSERT_EQ(local.ui().boxes.size(), 2u);
      EXPECT_EQ(local.ui().boxes[0].text, tc.shown);
      EXPECT_EQ(local.ui().boxes[1].text, "Would you like to have this request resumed later?");
      EXPECT_EQ(local.ui().boxes[1].type & MB_TYPEMASK, MB_YESNO);
      // No empty file stays either way: a resume makes it again.
      EXPECT_NE(::access(local.path("f.zip").c_str(), F_OK), 0);
      if (answer == IDYES) {
        EXPECT_EQ(queueValue(local, "Get00"), url(srv.port()));
      } else {
        EXPECT_TRUE(queueEmpty(local, "00"));
      }
      EXPECT_FALSE(dlg->m_finished);
      EXPECT_FALSE(ftp.dataServed);
    }
  }
}

TEST_F(FtpSession, ALoginInTheUrlLogsIn) {
  FtpScript ftp;
  ftp.body = "account file";
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  save(env, "f.zip");
  auto dlg = runSession(env, "ftp://bob:pw%3A1@127.0.0.1:" + std::to_string(srv.port()) + "/pub/f.zip");
  EXPECT_TRUE(dlg->m_finished);
  Cmds sent = commands(srv.requests().at(0));
  EXPECT_EQ(Cmds(sent.begin(), sent.begin() + 2), (Cmds{"USER bob", "PASS pw:1"}));
  EXPECT_NE(dlg->m_job.headers().find(":::::PASS ***\r\n"), std::string::npos);
  EXPECT_EQ(dlg->m_job.headers().find("pw:1"), std::string::npos);
  // The word that it finished keeps the address, never its password.
  EXPECT_EQ(env.app().GetProfileString("Finished", "00", ""),
            "ftp://bob:***@127.0.0.1:" + std::to_string(srv.port()) + "/pub/f.zip");
}

TEST_F(FtpSession, RefusedLoginIsRetriedOnTheSameConnection) {
  FtpScript ftp;
  ftp.body = "secret file";
  ftp.replies["PASS"] = {"530 Login incorrect.\r\n"};
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  save(env, "f.zip");
  std::string prompt, prefilled;
  env.ui().boxAnswers = {IDYES};
  env.ui().dialogActions[153] = {[&](CDialog& d) {
    prompt = d.ControlText(1016);
    prefilled = d.ControlText(1014) + "/" + d.ControlText(1015);
    d.SetControlText(1014, "bob");
    d.SetControlText(1015, "pw");
    d.ViewCommand(IDOK);
  }};
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "secret file");
  ASSERT_EQ(srv.connections(), 1);
  Cmds sent = commands(srv.requests()[0]);
  ASSERT_GE(sent.size(), 4u);
  EXPECT_EQ(Cmds(sent.begin(), sent.begin() + 5),
            (Cmds{"USER anonymous", "PASS tarnwick@", "USER bob", "PASS pw", "TYPE I"}));
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text, "530 Login incorrect.\r\n\r\n\r\nDo you need to change your username/password?");
  EXPECT_EQ(prompt, "Enter username and password for FTP'ing from server 127.0.0.1\n(Try your real mail address as password.)");
  EXPECT_EQ(prefilled, "anonymous/tarnwick@");
  // Both rounds stand in the log.
  EXPECT_NE(dlg->m_job.headers().find(":::::PASS tarnwick@\r\n530 Login incorrect.\r\n:::::USER bob\r\n331 Password "
                                "required\r\n:::::PASS ***\r\n230 Logged in\r\n"),
            std::string::npos)
      << dlg->m_job.headers();
}

TEST_F(FtpSession, ANewLoginGoesOutOnANewConnectionWhenTheServerHungUp) {
  FtpScript ftp;
  ftp.body = "after relogin";
  ScriptServer srv([&](ScriptConn& c, int i) {
    if (i == 0) {
      // Many servers hang up after a refused login.
      c.send("220 Ready\r\n");
      c.readLine();
      c.send("331 Password required\r\n");
      c.readLine();
      c.send("530 Login incorrect.\r\n");
      c.close();
      return;
    }
    ftp.converse(c);
  });
  save(env, "f.zip");
  env.ui().boxAnswers = {IDYES};
  env.ui().dialogActions[153] = {[&](CDialog& d) {
    spinUntil([] { return false; }, 300);  // the hang-up arrives while the prompt is open
    d.SetControlText(1014, "bob");
    d.SetControlText(1015, "pw");
    d.ViewCommand(IDOK);
  }};
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), "after relogin");
  ASSERT_EQ(srv.connections(), 2);
  Cmds sent = commands(srv.requests()[1]);
  ASSERT_GE(sent.size(), 2u);
  EXPECT_EQ(Cmds(sent.begin(), sent.begin() + 2), (Cmds{"USER bob", "PASS pw"}));
  EXPECT_EQ(env.ui().beeps, std::vector<bool>{false});  // the finish sound only, no break
}

TEST_F(FtpSession, RefusedLoginCancelledAsksToResumeLater) {
  FtpScript ftp;
  ftp.replies["PASS"] = {"530 Login incorrect.\r\n"};
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  save(env, "f.zip");
  env.ui().boxAnswers = {IDNO, IDNO};
  runSession(env, url(srv.port()));
  ASSERT_EQ(env.ui().boxes.size(), 2u);
  EXPECT_EQ(env.ui().boxes[1].text, "Would you like to have this request resumed later?");
  EXPECT_TRUE(queueEmpty(env, "00"));
  EXPECT_NE(::access(env.path("f.zip").c_str(), F_OK), 0);
}

// Resuming a queue entry: REST names Start stepped back by the rollback, and the file's
// total comes from the size the 150 reply names.
TEST_F(FtpSession, QueueEntryResumesWithRest) {
  const std::string full = bytesOf(20000, 3);
  writeWholeFile(env.path("f.zip"), full.substr(0, 10000));
  FtpScript ftp;
  ftp.body = full.substr(5120);
  ftp.retrReply = "150 Opening BINARY mode data connection for f.zip (20000 Bytes.)\r\n";
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  queueEntry("07", url(srv.port()), env.path("f.zip"), 10000);
  auto dlg = runSession(env, "#07");
  EXPECT_TRUE(dlg->m_finished);
  Cmds sent = commands(srv.requests().at(0));
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[6], "REST 5120");
  EXPECT_EQ(dlg->m_job.startOffset(), 5120);
  EXPECT_EQ(dlg->m_job.totalSize(), 14880);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), full);
  EXPECT_TRUE(queueEmpty(env, "07"));
  EXPECT_TRUE(env.ui().boxes.empty());
}

// A file replaced on the server between a kill and the resume: its date (MDTM) or its size
// differ from those kept with the bytes on disk, and it is fetched again from its start.
TEST_F(FtpSession, AReplacedFileIsFetchedAgainFromItsStart) {
  struct Case {
    const char* name;
    std::size_t size;
    std::string mdtm;  // the server's answer to MDTM
  };
  for (const Case& tc : {Case{"another date, the same size", 20000, "213 20261202080000\r\n"},
                         Case{"another size, no date", 25000, "502 Command not implemented\r\n"}}) {
    SCOPED_TRACE(tc.name);
    TestEnvironment local;
    // The new file begins as the old one did: the bytes fetched again match.
    const std::string old = bytesOf(20000, 3), fresh = old.substr(0, 10000) + bytesOf(tc.size - 10000, 4);
    writeWholeFile(local.path("f.zip"), old.substr(0, 10000));
    FtpScript ftp;
    ftp.body = fresh;
    ftp.serveData = [](int fd, const FtpScript& s) {
      FtpScript::sendAll(fd, s.body.substr(s.restAt));
      ::close(fd);
    };
    ftp.replies["SIZE"] = {"213 " + std::to_string(tc.size) + "\r\n", "213 " + std::to_string(tc.size) + "\r\n"};
    ftp.replies["MDTM"] = {tc.mdtm, tc.mdtm};
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    local.app().WriteProfileString(kSectionFileQueue, "Get07", url(srv.port()));
    local.app().WriteProfileString(kSectionFileQueue, "Local07", local.path("f.zip"));
    local.app().WriteProfileInt(kSectionFileQueue, "Start07", 10000);
    local.app().WriteProfileInt(kSectionFileQueue, "Total07", 20000);
    local.app().WriteProfileString(kSectionFileQueue, "LastMod07", "20261201080000");
    auto dlg = runSession(local, "#07");
    EXPECT_TRUE(dlg->m_finished);
    auto reqs = srv.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(commands(reqs[0]).at(4), "MDTM /pub/f.zip");
    EXPECT_EQ(commands(reqs[0]).at(7), "REST 5120");
    EXPECT_EQ(commands(reqs[1]).at(7), "REST 0");
    EXPECT_EQ(readWholeFile(local.path("f.zip")), fresh);
    EXPECT_EQ(dlg->m_noResumeNote.GetWindowText(), "(The file changed on the server.)");
  }
}

TEST_F(FtpSession, RefusedRestRestartsFromZero) {
  const std::string full = bytesOf(9000, 5);
  // An older, longer file: what lies past the new end is not kept.
  writeWholeFile(env.path("f.zip"), std::string(10000, 'z'));
  FtpScript ftp;
  ftp.body = full;
  ftp.replies["REST"] = {"502 Command not implemented\r\n"};
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  queueEntry("03", url(srv.port()), env.path("f.zip"), 10000);
  auto dlg = runSession(env, "#03");
  EXPECT_TRUE(dlg->m_finished);
  Cmds sent = commands(srv.requests().at(0));
  ASSERT_EQ(sent.size(), 8u);
  EXPECT_EQ(sent[6], "REST 5120");
  EXPECT_EQ(sent[7], "RETR /pub/f.zip");
  EXPECT_EQ(dlg->m_noResumeNote.GetWindowText(), "(This server does not support resuming.)");
  EXPECT_EQ(readWholeFile(env.path("f.zip")), full);
  EXPECT_TRUE(env.ui().boxes.empty());
}

// Data connections that end too early: the session pauses and keeps its entry with the
// bytes received, and a resume asks for the rest.
TEST_F(FtpSession, BrokenDataConnectionsPause) {
  struct Case {
    const char* name;
    bool reset;
    bool sizeBySize;  // the 150 reply names none: SIZE does
  };
  const std::string body = bytesOf(50000, 9);
  for (const Case& tc : {Case{"reset", true, false}, Case{"clean close before the announced size", false, false},
                         Case{"clean close before the size SIZE named", false, true}}) {
    SCOPED_TRACE(tc.name);
    TestEnvironment local;
    FtpScript ftp;
    ftp.body = body;
    if (tc.sizeBySize) {
      ftp.retrReply = "150 Opening BINARY mode data connection\r\n";
      ftp.replies["SIZE"] = {"213 50000\r\n"};
    }
    ftp.serveData = [&](int fd, const FtpScript&) {
      FtpScript::sendAll(fd, body.substr(0, 20000));
      ::usleep(200000);
      if (tc.reset) {
        linger l{1, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
      }
      ::close(fd);
    };
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    save(local, "f.zip");
    auto dlg = runSession(local, url(srv.port()));
    EXPECT_FALSE(dlg->m_finished);
    EXPECT_TRUE(dlg->m_paused);
    EXPECT_EQ(dlg->m_statusIcon.GetIcon(), 135);
    EXPECT_EQ(dlg->m_pauseButton.GetWindowText(), "Resume");
    EXPECT_EQ(dlg->m_job.startOffset(), 20000);
    EXPECT_EQ(dlg->m_job.state().total, 50000);
    EXPECT_EQ(queueValue(local, "Start00"), "20000");
    EXPECT_EQ(queueValue(local, "Get00"), url(srv.port()));
    EXPECT_EQ(readWholeFile(local.path("f.zip")), body.substr(0, 20000));
    EXPECT_EQ(local.ui().beeps, std::vector<bool>{true});
  }
}

// The data connection's close alone is no proof: the file is complete only with the final
// reply, and a server that ignores REST sends the whole file, which is then taken from 0.
TEST_F(FtpSession, CompletionNeedsTheFinalReplyAndTheRightCount) {
  const std::string body = bytesOf(20000, 4);
  struct Case {
    const char* name;
    std::string finalReply;
  };
  for (const Case& tc : {Case{"426 after every byte", "426 Connection closed; transfer aborted.\r\n"},
                         Case{"hang-up instead of a final reply", ""}}) {
    SCOPED_TRACE(tc.name);
    TestEnvironment local;
    FtpScript ftp;
    ftp.body = body;
    ftp.retrReply = "150 Opening BINARY mode data connection\r\n";  // no size to check against
    ftp.finalReply = tc.finalReply;
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    save(local, "f.zip");
    auto dlg = runSession(local, url(srv.port()), 4000);
    EXPECT_FALSE(dlg->m_finished);
    EXPECT_TRUE(dlg->m_paused);
    EXPECT_EQ(queueValue(local, "Start00"), "20000");
    EXPECT_EQ(queueValue(local, "Get00"), url(srv.port()));
  }

  // The fixture's environment was replaced by the ones above: this part has its own.
  TestEnvironment local;
  const std::string full = bytesOf(20000, 3);
  writeWholeFile(local.path("f.zip"), full.substr(0, 10000));
  FtpScript ftp;
  ftp.body = full;  // whatever REST said
  ftp.retrReply = "150 Opening BINARY mode data connection for f.zip (20000 bytes).\r\n";
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  local.app().WriteProfileString(kSectionFileQueue, "Get07", url(srv.port()));
  local.app().WriteProfileString(kSectionFileQueue, "Local07", local.path("f.zip"));
  local.app().WriteProfileInt(kSectionFileQueue, "Start07", 10000);
  auto dlg = runSession(local, "#07");
  EXPECT_TRUE(dlg->m_finished);
  auto reqs = srv.requests();
  // The count, or the comparison of the bytes fetched again (with an earlier range), tells.
  ASSERT_GE(reqs.size(), 2u);
  EXPECT_EQ(commands(reqs[0]).at(7), "REST 5120");
  EXPECT_EQ(commands(reqs.back()).at(7), "REST 0");
  EXPECT_EQ(readWholeFile(local.path("f.zip")), full);
}

// A server that drops the control connection before any data connection stands: nothing
// more can come, so the session pauses with its entry instead of waiting forever.
TEST_F(FtpSession, ControlConnectionDroppedBeforeTheTransferPauses) {
  for (const char* verb : {"USER", "RETR"}) {
    SCOPED_TRACE(verb);
    TestEnvironment local;
    FtpScript ftp;
    ftp.closeOn = verb;
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    save(local, "f.zip");
    auto dlg = runSession(local, url(srv.port()), 4000);
    EXPECT_TRUE(dlg->m_paused);
    EXPECT_EQ(dlg->m_statusIcon.GetIcon(), 135);
    EXPECT_EQ(queueValue(local, "Get00"), url(srv.port()));
    EXPECT_TRUE(local.ui().boxes.empty());
  }
}

TEST_F(FtpSession, PauseAndResumeRunsTheConversationAgain) {
  const std::string body = bytesOf(60000, 4);
  FtpScript ftp;
  ftp.body = body;
  std::atomic<int> round{0};
  ftp.serveData = [&](int fd, const FtpScript&) {
    if (round++ == 0) {
      FtpScript::sendAll(fd, body.substr(0, 10000));
      pollfd p{fd, POLLIN, 0};
      ::poll(&p, 1, 3000);  // until the session closes it
    } else {
      FtpScript::sendAll(fd, body.substr(5120));
    }
    ::close(fd);
  };
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  save(env, "f.bin");
  env.ui().endSessionAtRest = false;
  env.app().m_lpCmdLine = url(srv.port(), "/f.bin");
  CDownloadDlg dlg;
  QObject scope;
  std::function<void()> pauseWhenReady = [&] {
    if (dlg.m_job.bytesThisConn() < 10000) {
      QTimer::singleShot(20, &scope, pauseWhenReady);
      return;
    }
    dlg.ViewCommand(3);  // Pause
    EXPECT_EQ(dlg.m_job.startOffset(), 10000);
    dlg.ViewCommand(3);  // Resume
    EXPECT_EQ(dlg.m_job.startOffset(), 5120);
  };
  QTimer::singleShot(20, &scope, pauseWhenReady);
  QTimer::singleShot(8000, &scope, [&] { dlg.EndDialog(-1); });
  dlg.DoModal();
  EXPECT_TRUE(dlg.m_finished);
  auto reqs = srv.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(commands(reqs[1]).at(6), "REST 5120");
  EXPECT_EQ(readWholeFile(env.path("f.bin")), body);
}

TEST_F(FtpSession, ExtraDataConnectionIsRefusedAndTheFirstKept) {
  const std::string body = bytesOf(30000, 6);
  FtpScript ftp;
  ftp.body = body;
  std::atomic<bool> extraClosed{false};
  // Connections to the listening port (the one PORT named) with their own bytes: one from
  // another address before the server's, a second one from the server's address after it.
  auto intrude = [&](const FtpScript& script, const char* from) {
    bool closed = true;
    {
      int extra = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      ::inet_pton(AF_INET, from, &a.sin_addr);
      ::bind(extra, reinterpret_cast<sockaddr*>(&a), sizeof a);
      a.sin_port = htons(static_cast<std::uint16_t>(script.portPort));
      ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
      if (::connect(extra, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) closed = false;
      FtpScript::sendAll(extra, "EVIL BYTES");
      pollfd p{extra, POLLIN, 0};
      char c;
      closed = closed && ::poll(&p, 1, 3000) > 0 && ::recv(extra, &c, 1, 0) <= 0;
      ::close(extra);
    }
    return closed;
  };
  std::atomic<bool> foreignClosed{false};
  ftp.beforeData = [&](const FtpScript& script) { foreignClosed = intrude(script, "127.0.0.2"); };
  ftp.serveData = [&](int fd, const FtpScript& script) {
    FtpScript::sendAll(fd, body.substr(0, 10000));
    extraClosed = intrude(script, "127.0.0.1");
    FtpScript::sendAll(fd, body.substr(10000));
    ::close(fd);
  };
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  save(env, "f.zip");
  auto dlg = runSession(env, url(srv.port()));
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_TRUE(extraClosed);
  EXPECT_TRUE(foreignClosed);
  EXPECT_EQ(readWholeFile(env.path("f.zip")), body);
  // The data connection is listened for on the control connection's address only.
  auto& transfer = dynamic_cast<const FtpTransfer&>(*dlg->m_job.connection());
  EXPECT_EQ(transfer.listenAddress(), "127.0.0.1");
}

// Straight to the server the data connection is ours to open: EPSV, PASV when the server
// does not know EPSV, and listening (PORT) only when it refuses both.
TEST_F(FtpSession, PassiveModeFirstActiveWhenRefused) {
  const struct {
    bool epsv;
    std::deque<std::string> pasv;
    Cmds dataCommands;
  } cases[] = {
      {true, {}, {"EPSV"}},
      {false, {}, {"EPSV", "PASV"}},
      {false, {"500 PASV not allowed\r\n"}, {"EPSV", "PASV", "PORT"}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.dataCommands.back());
    TestEnvironment local;
    FtpScript ftp;
    ftp.body = bytesOf(30000, 3);
    ftp.epsv = tc.epsv;
    if (!tc.pasv.empty()) ftp.replies["PASV"] = tc.pasv;
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    save(local, "f.zip");
    auto dlg = runSession(local, url(srv.port()));
    EXPECT_TRUE(dlg->m_finished);
    EXPECT_EQ(readWholeFile(local.path("f.zip")), ftp.body);
    Cmds sent = commands(srv.requests().at(0));
    ASSERT_EQ(sent.size(), 7 + tc.dataCommands.size());
    for (std::size_t i = 0; i < tc.dataCommands.size(); ++i)
      EXPECT_EQ(sent[5 + i].substr(0, 4), tc.dataCommands[i]);
  }
}

// ftp_proxy naming an http:// proxy: the ftp URL is asked of it as HTTP, with no login of
// ours (the proxy logs in), and its reply is the file.
TEST_F(FtpSession, EnvironmentHttpProxyIsAskedForTheFtpUrl) {
  TestEnvironment local;
  const std::string body = bytesOf(30000, 12);
  std::string request;
  ScriptServer proxy([&](ScriptConn& c, int) {
    request = c.readUntil("\r\n\r\n");
    c.send(httpReply("200 OK", "", body));
    c.close();
  });
  ::setenv("ftp_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
  save(local, "f.zip");
  auto dlg = runSession(local, "ftp://files.example/pub/f.zip");
  ::unsetenv("ftp_proxy");
  EXPECT_TRUE(dlg->m_finished);
  EXPECT_EQ(readWholeFile(local.path("f.zip")), body);
  EXPECT_EQ(request.rfind("GET ftp://files.example/pub/f.zip HTTP/1.1\r\n", 0), 0u) << request;
  EXPECT_NE(request.find("\r\nHost: files.example\r\n"), std::string::npos) << request;
  EXPECT_EQ(request.find("Authorization"), std::string::npos) << request;
  EXPECT_NE(dlg->m_job.headers().find(" from ftp_proxy)"), std::string::npos);
}

// Through an FTP proxy: the login names the server, and the data connection is passive,
// made to the address the control connection reached whatever the reply names.
TEST_F(FtpSession, ProxyLoginAndPassiveData) {
  const std::pair<std::string, std::string> cases[] = {
      {"ftp://files.example/pub/f.zip", "USER anonymous@files.example"},
      {"ftp://files.example:2121/pub/f.zip", "USER anonymous@files.example:2121"},
  };
  for (const auto& [u, user] : cases) {
    SCOPED_TRACE(u);
    TestEnvironment local;
    FtpScript ftp;
    ftp.body = bytesOf(25000, 8);
    ftp.pasvHost = "10,9,8,7";
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    local.app().WriteProfileString(kSectionConfig, kProxyFTP, "127.0.0.1:" + std::to_string(srv.port()));
    save(local, "f.zip");
    auto dlg = runSession(local, u);
    EXPECT_TRUE(dlg->m_finished);
    EXPECT_EQ(readWholeFile(local.path("f.zip")), ftp.body);
    EXPECT_EQ(dynamic_cast<const FtpTransfer&>(*dlg->m_job.connection()).passiveHost(), "10.9.8.7");
    // Once data flows the top line shows the address again.
    EXPECT_EQ(dlg->m_urlText.GetWindowText(), u);
    EXPECT_EQ(commands(srv.requests().at(0)),
              (Cmds{user, "PASS tarnwick@", "TYPE I", "SIZE /pub/f.zip", "MDTM /pub/f.zip", "PASV", "REST 0",
                    "RETR /pub/f.zip"}));
    EXPECT_EQ(dlg->m_job.headers().rfind("Connecting to:  files.example (via 127.0.0.1:" + std::to_string(srv.port()) +
                                             " from the configuration)\r\n\r\n",
                                         0),
              0u);
    EXPECT_TRUE(queueEmpty(local, "00"));
  }
}

TEST_F(FtpSession, UnusablePassiveRepliesAbort) {
  for (const char* reply : {"227 Entering Passive Mode (127,0)\r\n", "227 Entering Passive Mode (127,0,0,1,0,0)\r\n",
                            "227 Entering Passive Mode\r\n"}) {
    SCOPED_TRACE(reply);
    TestEnvironment local;
    FtpScript ftp;
    ftp.replies["PASV"] = {reply};
    ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
    local.app().WriteProfileString(kSectionConfig, kProxyFTP, "127.0.0.1:" + std::to_string(srv.port()));
    save(local, "f.zip");
    auto dlg = runSession(local, "ftp://files.example/pub/f.zip");
    ASSERT_EQ(local.ui().boxes.size(), 1u);
    EXPECT_EQ(local.ui().boxes[0].text, "Couldn't setup for PASV connection.\nAborting.");
    EXPECT_TRUE(queueEmpty(local, "00"));
    Cmds sent = commands(srv.requests().at(0));
    EXPECT_EQ(sent.back(), "PASV");
  }
}

// The data connection goes to the proxy, and the message names the proxy.
TEST_F(FtpSession, PassiveConnectRefusedPauses) {
  FtpScript ftp;
  int dead = closedPort();
  ftp.replies["PASV"] = {"227 Entering Passive Mode (127,0,0,1," + std::to_string(dead / 256) + "," +
                         std::to_string(dead % 256) + ")\r\n"};
  ScriptServer srv([&](ScriptConn& c, int) { ftp.converse(c); });
  env.app().WriteProfileString(kSectionConfig, kProxyFTP, "127.0.0.1:" + std::to_string(srv.port()));
  save(env, "f.zip");
  auto dlg = runSession(env, "ftp://files.example/pub/f.zip");
  ASSERT_EQ(env.ui().boxes.size(), 1u);
  EXPECT_EQ(env.ui().boxes[0].text,
            "Error connecting to:\n  127.0.0.1\nServer or network may be down.\n\nSocket Error:\n  Connection "
            "refused");
  EXPECT_EQ(dlg->m_urlText.GetWindowText(), "Err:  127.0.0.1");
  EXPECT_TRUE(dlg->m_paused);
  EXPECT_EQ(queueValue(env, "Get00"), "ftp://files.example/pub/f.zip");
}

}  // namespace
