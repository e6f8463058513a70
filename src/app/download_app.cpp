// Start-up: one job per process, chosen from the whole command line.
#include "app/download_app.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/overview.h"
#include "platform/digest.h"
#include "platform/file.h"
#include "platform/json.h"
#include "platform/run.h"
#include "platform/services.h"
#include "platform/term/term_input.h"
#include "platform/text.h"
#include "platform/ui.h"
#include "queue/local_name.h"
#include "queue/overview.h"
#include "queue/queue_store.h"
#include "queue/scheduler.h"
#include "session/batch.h"
#include "resources/ids.h"
#include "resources/resources.h"
#include "session/download_dlg.h"
#include "session/ending.h"
#include "settings/options.h"
#include "transfer/download.h"
#include "transfer/url.h"
#include "ui/config_dlg.h"
#include "ui/drop_wnd.h"
#include "ui/overview_dlg.h"
#include "ui/resume_dlg.h"

namespace {
std::string upperTrimmed(const std::string& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && s[b] == ' ') ++b;
  while (e > b && s[e - 1] == ' ') --e;
  std::string out = s.substr(b, e - b);
  for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

bool isSwitch(const std::string& upper) {
  for (const char* s : {"/RESUMEDLG", "-RESUMEDLG", "/RESUME", "-RESUME", "/DROP", "-DROP", "/CONFIG", "-CONFIG", "/LIST",
                        "-LIST", "/BATCH", "-BATCH"})
    if (upper == s) return true;
  return false;
}

// A job and the copies it waited for, as one status: 0 when all completed, 2 when any left
// its entry in the queue, else the failures' status when they all failed alike, 1 when not.
int jointStatus(int own, const std::vector<int>& copies) {
  int joint = own;
  for (int s : copies) {
    if (s == 0 || joint == 2) continue;
    if (s == 2 || joint == 0)
      joint = s;
    else if (s != joint)
      joint = 1;
  }
  return joint;
}

// The usage lines with the program's name as it was invoked, and https beside http.
std::string helpText(const std::string& invoked) {
  std::string out, text = UsageText();
  const std::string prefix = "  TARNWICK ";
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (line.rfind(prefix, 0) != 0) {
      out += line + "\n";
      continue;
    }
    std::string rest = line.substr(prefix.size());
    // Quoted as it must be typed: a shell takes an unquoted #xx for a comment.
    if (rest.rfind("#xx  ", 0) == 0) rest = "'#xx'" + rest.substr(5);
    out += "  " + invoked + " " + rest + "\n";
    if (rest.rfind("http://...   ", 0) == 0) out += "  " + invoked + " https://..." + rest.substr(11) + "\n";
  }
  return out;
}

constexpr const char* kOptions =
    "Options:\n"
    "  -o, --output FILE     = Save the download as FILE (no Save As question). With FILE \"-\"\n"
    "                          the body goes to standard output: no queue entry, progress on\n"
    "                          standard error only when it is a terminal.\n"
    "  -i, --input-file FILE = Download every URL that FILE lists, one per line (\"-\": standard\n"
    "                          input; blank lines and lines starting with # are skipped).\n"
    "  -J, --content-disposition\n"
    "                        = No Save As question: the file takes the name the server gives\n"
    "                          (Content-Disposition), in the download folder.\n"
    "      --checksum TYPE=HEX\n"
    "                        = Check the complete file (TYPE md5, sha1, sha256 or sha512); a\n"
    "                          mismatch keeps the file, removes the entry and fails.\n"
    "  -H, --header 'NAME: VALUE'\n"
    "                        = Send this header with every HTTP request (repeatable; it\n"
    "                          replaces the program's own of that name).\n"
    "  -U, --user-agent TEXT = Send TEXT as the User-Agent.\n"
    "      --referer URL     = Send URL as the Referer.\n"
    "      --load-cookies FILE\n"
    "                        = Send the cookies of FILE (Netscape cookies.txt, as wget, curl\n"
    "                          and aria2 read it) that match the URL's host, path and scheme.\n"
    "                          Logins for hosts without one in the URL come from ~/.netrc\n"
    "                          ($NETRC); over plain http a login goes only when asked (401).\n"
    "                          Headers and cookies are kept with the queue entry for a resume\n"
    "                          and shown nowhere; cookies, logins and Authorization are not\n"
    "                          sent on to another host, nor a Cookie header from https to http.\n"
    "  -q, --quiet           = No progress lines; messages and the final line stay.\n"
    "      --retries N       = Pause a broken download after N attempts in a row without\n"
    "                          new data (default 5; 0 pauses at once).\n"
    "  -n, --connections N   = Fetch with up to N connections at once (1 to 16; default 4).\n"
    "  -j, --max-active N    = Run at most N of your downloads at once (1 to 50; default\n"
    "                          Config/MaxActive, 3); the others wait for their turn.\n"
    "      --limit-rate RATE = Keep the download's total speed under RATE bytes a second\n"
    "                          (500k, 2M; over all its connections).\n"
    "      --total-limit-rate RATE\n"
    "                        = Keep all your running downloads together, in every process,\n"
    "                          under RATE bytes a second (/CONFIG's Total limit for this\n"
    "                          process); each one's own limit still holds.\n"
    "      --install-browser-host\n"
    "                        = Let the browser extension hand downloads to Tarnwick: writes\n"
    "                          the host manifest (com.quillfern.tarnwick) for Chromium, Google\n"
    "                          Chrome and Firefox for the current user (the install does it\n"
    "                          for everyone). The browser then starts tarnwick with its\n"
    "                          extension's origin as argument; each download it hands over gets\n"
    "                          its own process and queue entry, its cookies, referrer and agent\n"
    "                          kept in the entry, the file in the download folder (/CONFIG;\n"
    "                          else XDG_DOWNLOAD_DIR, else ~/Downloads) under the browser's name\n"
    "                          (Save As asks instead when Config/BrowserAsk is 1).\n"
    "      --list [--json]   = Print every queued and running download once: a table, or\n"
    "                          one JSON array (fields: see the manual page).\n"
    "      --pause '#xx'     = Pause download xx (running in another window); --pause all:\n"
    "                          every one not finished, waiting ones too (they keep their place).\n"
    "      --resume '#xx'    = Resume download xx: paused in its window, or queued (it starts\n"
    "                          in a process of its own, when its turn comes); --resume all:\n"
    "                          every paused and queued one, in their order in line.\n"
    "      --remove '#xx'    = Remove download xx; a running one is cancelled first. With\n"
    "                          --delete, its partial file is deleted too.\n"
    "  -h, --help            = Show this text.\n"
    "      --version         = Show the version.\n"
    "Several URLs (arguments or -i) make one queue entry each, saved under its URL's name in\n"
    "the download folder (/CONFIG; else the current one). In the terminal (and with -q) they\n"
    "run in this one process, as many at once as -j allows; a batch cut short is finished by\n"
    "/RESUME. A URL without a scheme is taken as http://.\n"
    "Proxies: the configured ones, else http_proxy, https_proxy, ftp_proxy and no_proxy;\n"
    "a proxy's login as http://user:password@host:port. Passwords are shown as ***.\n"
    "Exit status: 0 complete (for --list, --pause, --remove: done); 2 kept in the queue for a\n"
    "later resume; 3 a local file error (disk full, no permission); 4 a network failure (host\n"
    "not found, no connection, reset, timeout); 5 the TLS verification failed; 6 the login was\n"
    "refused; 8 the server answered with an error (404, 550, ...); 9 a checksum mismatch; 1\n"
    "anything else (a bad option, a cancelled download, no such download). Several URLs: 0\n"
    "when all completed, 2 when any was kept, else the status they share, or 1.\n";

// An option's value: "-x VALUE", "-xVALUE", "--long VALUE" or "--long=VALUE". nullopt when
// arg is not this option; "" with i unmoved when its value is missing.
std::optional<std::string> optionValue(const std::string& a, const char* shortName, const char* longName, int& i,
                                       int argc, char** argv) {
  std::string longEq = std::string(longName) + "=";
  if (a.rfind(longEq, 0) == 0) return a.substr(longEq.size());
  if (a == longName || (shortName && a == shortName)) {
    if (i + 1 >= argc) return std::string();
    return std::string(argv[++i]);
  }
  if (shortName && a.size() > 2 && a.rfind(shortName, 0) == 0) return a.substr(2);
  return std::nullopt;
}

// An argument that holds a credential is blanked where the process's arguments are read
// (ps, /proc/PID/cmdline), as curl does with passwords.
void blankArgument(char* arg) {
  if (arg) std::memset(arg, ' ', std::strlen(arg));
}

// A whole number from lo to hi, or nullopt.
std::optional<long> numberIn(const std::string& text, long lo, long hi) {
  char* end = nullptr;
  long n = std::strtol(text.c_str(), &end, 10);
  if (text.empty() || *end != '\0' || n < lo || n > hi) return std::nullopt;
  return n;
}

// The URLs of a list: one a line, blank lines and "#" comments skipped; nullopt when it
// cannot be read. A line of NUL bytes (a file cut short by a crash, a disk image) is no URL
// and no failed download: its number goes to nulLines.
std::optional<std::vector<std::string>> readUrlList(const std::string& path, std::string& why,
                                                    std::vector<int>& nulLines) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "r");
  if (!f) {
    why = std::strerror(errno);
    return std::nullopt;
  }
  std::vector<std::string> urls;
  std::string line;
  int number = 0;
  for (int c; (c = std::fgetc(f)) != EOF || !line.empty();) {
    if (c != EOF && c != '\n') {
      line += static_cast<char>(c);
      continue;
    }
    ++number;
    std::string url = trim(line);
    line.clear();
    if (!url.empty() && url.find_first_not_of('\0') == std::string::npos)
      nulLines.push_back(number);
    else if (!url.empty() && url[0] != '#')
      urls.push_back(url);
    if (c == EOF) break;
  }
  if (f != stdin) std::fclose(f);
  return urls;
}
}  // namespace

std::optional<int> CDownloadApp::takeOptions(int& argc, char** callerArgv) {
  char** argv = callerArgv;
  std::string name = argv[0] ? argv[0] : "tarnwick";
  name = name.substr(name.rfind('/') + 1);
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "%s: %s\nTry '%s --help' for more information.\n", name.c_str(), why.c_str(), name.c_str());
    return 1;
  };
  // A copy started for one of several URLs has the options given with them.
  std::string inherited = BatchCopyOptions();
  std::vector<std::string> copyOptions;
  for (std::size_t at = 0; at < inherited.size();) {
    std::size_t end = std::min(inherited.find(' ', at), inherited.size());
    if (end > at) copyOptions.push_back(inherited.substr(at, end - at));
    at = end + 1;
  }
  // Started by the browser: its arguments are its own, and the extension speaks next.
  if (auto caller = browserCaller(std::vector<std::string>(argv + 1, argv + argc))) {
    m_script = Script::BrowserHost;
    m_browserCaller = *caller;
    argc = 1;
    argv[1] = nullptr;
    return std::nullopt;
  }
  std::vector<char*> args{argv[0]};
  for (auto& o : copyOptions) args.push_back(o.data());
  args.insert(args.end(), argv + 1, argv + argc);
  argc = static_cast<int>(args.size());
  argv = args.data();
  std::vector<char*> rest{argv[0]};
  std::vector<std::string> listed;  // URLs from -i
  bool fromList = false;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      rest.push_back(argv[i]);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
    } else if (a == "-h" || a == "--help") {
      std::printf("%s%s", helpText(argv[0] ? argv[0] : name).c_str(), kOptions);
      return 0;
    } else if (a == "--version") {
      std::string version = LoadString(res::IDS_USER_AGENT);  // "Tarnwick/1.2"
      std::printf("%s\n", version.replace(version.find('/'), 1, " ").c_str());
      return 0;
    } else if (a == "-q" || a == "--quiet") {
      m_quiet = true;
    } else if (a == "-J" || a == "--content-disposition") {
      m_nameFromServer = true;
    } else if (auto list = optionValue(a, "-i", "--input-file", i, argc, argv)) {
      if (list->empty()) return fail("option '" + a + "' requires a file name");
      std::string why;
      std::vector<int> nulLines;
      auto urls = readUrlList(*list, why, nulLines);
      if (!urls) return fail("cannot read the URL list '" + *list + "': " + why);
      for (int n : nulLines)
        std::fprintf(stderr, "%s: line %d of the URL list '%s' holds only NUL bytes: skipped\n", name.c_str(), n,
                     displayText(*list).c_str());
      listed.insert(listed.end(), urls->begin(), urls->end());
      fromList = true;
    } else if (auto sum = optionValue(a, nullptr, "--checksum", i, argc, argv)) {
      auto checksum = parseChecksum(*sum);
      if (!checksum) return fail("--checksum takes TYPE=HEX (TYPE md5, sha1, sha256 or sha512), not '" + *sum + "'");
      m_checksum = *checksum;
    } else if (auto v = optionValue(a, nullptr, "--retries", i, argc, argv)) {
      if (v->empty() && a == "--retries") return fail("option '--retries' requires a number");
      auto n = numberIn(*v, 0, kMaxRetries);
      if (!n) return fail(Format("--retries takes a number from 0 to %d, not '%s'", kMaxRetries, v->c_str()));
      OverrideConfigInt(kRetries, *n);
      m_retries = *v;
    } else if (auto v = optionValue(a, "-n", "--connections", i, argc, argv)) {
      if (v->empty()) return fail("option '" + a + "' requires a number");
      auto n = numberIn(*v, 1, kMaxConnections);
      if (!n)
        return fail(Format("%s takes a number from 1 to %d, not '%s'", a.substr(0, a.find('=')).c_str(), kMaxConnections,
                           v->c_str()));
      OverrideConfigInt(kConnections, *n);
      m_copyOptions += " --connections=" + *v;
    } else if (auto v = optionValue(a, "-j", "--max-active", i, argc, argv)) {
      if (v->empty()) return fail("option '" + a + "' requires a number");
      auto n = numberIn(*v, 1, kMaxMaxActive);
      if (!n)
        return fail(Format("%s takes a number from 1 to %d, not '%s'", a.substr(0, a.find('=')).c_str(), kMaxMaxActive,
                           v->c_str()));
      setMaxActive(static_cast<int>(*n));
      m_copyOptions += " --max-active=" + *v;
    } else if (auto v = optionValue(a, nullptr, "--limit-rate", i, argc, argv)) {
      std::int64_t rate = 0;
      if (v->empty()) return fail("option '--limit-rate' requires a rate");
      if (!ParseRate(*v, rate)) return fail("--limit-rate takes a rate such as 500k or 2M, not '" + *v + "'");
      OverrideConfigInt(kMaxSpeed, rate);
      m_copyOptions += " --limit-rate=" + *v;
    } else if (auto v = optionValue(a, nullptr, "--total-limit-rate", i, argc, argv)) {
      std::int64_t rate = 0;
      if (v->empty()) return fail("option '--total-limit-rate' requires a rate");
      if (!ParseRate(*v, rate)) return fail("--total-limit-rate takes a rate such as 500k or 2M, not '" + *v + "'");
      OverrideConfigInt(kTotalMaxSpeed, rate);
      m_copyOptions += " --total-limit-rate=" + *v;
    } else if (auto v = optionValue(a, "-H", "--header", i, argc, argv)) {
      blankArgument(argv[i]);
      std::string why;
      auto header = checkHeader(*v, why);
      if (!header) return fail(why);
      m_request.headers.push_back(*header);
    } else if (auto v = optionValue(a, "-U", "--user-agent", i, argc, argv)) {
      blankArgument(argv[i]);
      if (v->empty() || !plainValue(*v)) return fail("--user-agent takes a text without control characters");
      m_request.userAgent = *v;
    } else if (auto v = optionValue(a, nullptr, "--referer", i, argc, argv)) {
      blankArgument(argv[i]);
      if (v->empty() || !plainValue(*v)) return fail("--referer takes a URL without control characters");
      m_request.referer = *v;
    } else if (auto v = optionValue(a, nullptr, "--load-cookies", i, argc, argv)) {
      std::string text, why;
      if (v->empty()) return fail("option '--load-cookies' requires a file name");
      if (!ReadSmallFile(*v, text, why)) return fail("cannot read the cookies file '" + *v + "': " + why);
      auto cookies = parseCookiesTxt(text);
      m_request.cookies.insert(m_request.cookies.end(), cookies.begin(), cookies.end());
    } else if (auto v = optionValue(a, "-o", "--output", i, argc, argv)) {
      if (v->empty()) return fail("option '" + a + "' requires a file name");
      m_outputPath = *v;
    } else if (a == "--install-browser-host") {
      m_script = Script::InstallBrowserHost;
    } else if (a == "--list") {
      m_script = Script::List;
    } else if (a == "--json") {
      m_json = true;
    } else if (a == "--delete") {
      m_deleteFile = true;
    } else if (a == "--pause" || a == "--remove" || a == "--resume") {
      m_script = a == "--pause" ? Script::Pause : a == "--resume" ? Script::Resume : Script::Remove;
      // "--remove --delete '#05'" reads as it is said.
      if (m_script == Script::Remove && i + 1 < argc && std::string(argv[i + 1]) == "--delete") m_deleteFile = true, ++i;
      if (i + 1 >= argc) return fail("option '" + a + "' requires a download number such as '#05'");
      bool all = m_script != Script::Remove && std::string(argv[i + 1]) == "all";
      m_scriptSlot = all ? "all" : parseSlot(argv[++i]);
      if (all) ++i;
      if (m_scriptSlot.empty()) return fail("'" + std::string(argv[i]) + "' is no download number (such as #05)");
    } else if (a.rfind("--", 0) == 0) {
      return fail("unrecognized option '" + a + "'");
    } else {
      rest.push_back(argv[i]);  // the switches ("-RESUME") and whatever else a session makes of it
    }
  }
  if (m_json && m_script != Script::List) return fail("--json goes with --list");
  if (m_deleteFile && m_script != Script::Remove) return fail("--delete goes with --remove");
  if (m_script != Script::None && (rest.size() > 1 || !m_outputPath.empty() || fromList))
    return fail("--list, --pause, --resume, --remove and --install-browser-host take no URL and no other job");
  // Several words are several URLs, unless the first is a switch or a queue number.
  std::vector<std::string> words(rest.begin() + 1, rest.end());
  const std::vector<char*> urlWords(rest.begin() + 1, rest.end());
  bool switchLine = !words.empty() && (words[0][0] == '#' || isSwitch(upperTrimmed(words[0])));
  if (!switchLine && (words.size() > 1 || fromList)) {
    m_urls = words;
    m_urls.insert(m_urls.end(), listed.begin(), listed.end());
    if (m_urls.empty()) return fail("the URL list names no URL");
  } else if (words.size() == 1 && !switchLine) {
    m_urls = words;
  }
  for (auto& url : m_urls) {
    std::string full;
    if (!addDefaultScheme(url, full)) continue;
    // Said first, as the address the download will show.
    std::fprintf(stderr, "%s: no scheme in '%s': taken as %s\n", name.c_str(), displayUrl(url).c_str(),
                 displayUrl(full).c_str());
    url = full;
  }
  if (m_urls.size() > 1) {
    if (!m_outputPath.empty()) return fail("-o names the file of one download: give it with one URL.");
    if (!m_checksum.empty()) return fail("--checksum is the checksum of one download: give it with one URL.");
  } else if (m_urls.size() == 1) {
    rest.resize(1);
    rest.push_back(m_urls[0].data());
  }
  if (!m_outputPath.empty() || !m_checksum.empty()) {
    if (m_urls.size() != 1)
      return fail(m_outputPath.empty() ? "--checksum is the checksum of a new download: give it with a URL."
                                       : "-o names the file of a new download: give it with a URL.");
    if (m_outputPath == kStandardOutput && !m_checksum.empty())
      return fail("--checksum reads the file back: it cannot check standard output.");
    if (!m_outputPath.empty() && m_outputPath != kStandardOutput && m_outputPath[0] != '/')
      m_outputPath = CurrentFolder() + "/" + m_outputPath;
  }
  // The process keeps copies of its arguments; their own memory, which ps shows to every
  // user, loses the passwords of the URLs in it.
  m_arguments.assign(rest.begin(), rest.end());
  argc = static_cast<int>(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) callerArgv[i] = m_arguments[i].data();
  callerArgv[argc] = nullptr;
  if (!switchLine)
    for (char* word : urlWords) hidePassword(word);
  return std::nullopt;
}

bool CDownloadApp::InitInstance() {
  SetRegistryKey("Quillfern");
  std::string cmd = upperTrimmed(m_lpCmdLine);
  m_exitCode = 0;
  if (m_script != Script::None) {
    m_exitCode = runScript();
    return false;
  }
  // The jobs that start copies: in a terminal they end when their copies have.
  bool resume = cmd == "/RESUME" || cmd == "-RESUME";
  bool queuedBatch = cmd.rfind("/BATCH ", 0) == 0 || cmd.rfind("-BATCH ", 0) == 0;
  // In the terminal /RESUME runs the queue itself, as a batch.
  bool startsCopies = cmd == "/RESUMEDLG" || cmd == "-RESUMEDLG" || ((resume || queuedBatch) && !m_terminal) ||
                      cmd == "/DROP" || cmd == "-DROP";
  if (startsCopies && m_superviseCopies) {
    AdoptCopies();
    m_waitsForCopies = true;
  }
  if (cmd == "/RESUMEDLG" || cmd == "-RESUMEDLG") {
    CResumeDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
  } else if (resume) {
    resumeQueue();
  } else if (queuedBatch) {
    runQueuedBatch(cmd.substr(7));
  } else if (cmd == "/DROP" || cmd == "-DROP") {
    CDropWnd dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
  } else if (cmd == "/CONFIG" || cmd == "-CONFIG") {
    runConfig();
  } else if (m_urls.size() > 1) {
    runBatch();
  } else if (cmd == "/LIST" || cmd == "-LIST") {
    COverviewDlg dlg;
    m_pMainWnd = &dlg;
    dlg.DoModal();
  } else {
    runSession();
  }
  m_pMainWnd = nullptr;
  if (m_waitsForCopies) m_exitCode = jointStatus(m_exitCode, WaitForCopies());
  return false;
}

void CDownloadApp::runConfig() {
  Options o = ReadOptions();
  CConfigDlg dlg;
  dlg.m_errorBeep = o.errorBeep;
  dlg.m_doneBeep = o.doneBeep;
  dlg.m_exitWhenDone = o.exitWhenDone;
  dlg.m_resumeSerial = o.resumeSerial;
  dlg.m_rollback = o.rollback;
  dlg.m_proxy = o.proxy;
  dlg.m_proxyFtp = o.proxyFtp;
  dlg.m_email = o.email;
  dlg.m_connections = o.connections;
  dlg.m_maxSpeedK = o.maxSpeedK;
  dlg.m_totalMaxSpeedK = o.totalMaxSpeedK;
  dlg.m_maxActive = o.maxActive;
  dlg.m_retries = o.retries;
  dlg.m_timeout = o.timeout;
  dlg.m_ftpPassive = o.ftpPassive;
  dlg.m_downloadDir = o.downloadDir;
  dlg.m_browserAsk = o.browserAsk;
  m_pMainWnd = &dlg;
  if (dlg.DoModal() == IDOK) {
    o.errorBeep = dlg.m_errorBeep;
    o.doneBeep = dlg.m_doneBeep;
    o.exitWhenDone = dlg.m_exitWhenDone;
    o.resumeSerial = dlg.m_resumeSerial;
    o.rollback = dlg.m_rollback;
    o.proxy = dlg.m_proxy;
    o.proxyFtp = dlg.m_proxyFtp;
    o.email = dlg.m_email;
    o.connections = dlg.m_connections;
    o.maxSpeedK = dlg.m_maxSpeedK;
    o.totalMaxSpeedK = dlg.m_totalMaxSpeedK;
    o.maxActive = dlg.m_maxActive;
    o.retries = dlg.m_retries;
    o.timeout = dlg.m_timeout;
    o.ftpPassive = dlg.m_ftpPassive;
    o.downloadDir = dlg.m_downloadDir;
    o.browserAsk = dlg.m_browserAsk;
    WriteOptions(o);
  }
}

namespace {
// Where a download from the browser goes: the configured folder, else the desktop's, else
// ~/Downloads, made when missing (as browsers do).
std::string browserDownloadFolder() {
  std::string folder = ConfigString(kDownloadDir);
  if (folder.empty()) folder = DesktopDownloadFolder("");
  if (!folder.empty()) return folder;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return CurrentFolder();
  std::string why;
  folder = std::string(home) + "/Downloads";
  return MakeFolders(folder, why) ? folder : CurrentFolder();
}

// Queues a download handed over by the browser and starts its own process, as a dropped link
// starts one; the options travel in the entry.
std::vector<std::string> startBrowserDownloads(const std::vector<BrowserDownload>& downloads, std::string& why) {
  bool ask = ConfigInt(kBrowserAsk) == 1;
  // Several (the page's links) run as one batch: they start as their turns come.
  std::string batch = downloads.size() > 1 ? holdNewBatch() : std::string();
  std::vector<std::string> slots;
  // The browser starts a host for each message: the names are chosen and the entries saved in
  // one transaction, so that two at once never pick the same file.
  AfxGetApp()->ProfileTransaction([&] {
    // Never over another file, nor over one a queued download is filling; the browser's own
    // (empty) file for this download is no other file: it goes once the browser lets go.
    PathTest queued = heldByQueue();
    std::vector<std::string> taken;
    for (const auto& d : downloads) {
      std::string path;
      if (!ask) {
        std::string name = d.fileName.empty() ? urlSaveName(d.url) : d.fileName;
        path = freeLocalPath(browserDownloadFolder(), name.empty() ? "index.html" : name, [&](const std::string& p) {
          return std::find(taken.begin(), taken.end(), p) != taken.end() || queued(p);
        }, d.browserFile);
        taken.push_back(path);
      }
      std::string slot = queueNewDownload(d.url, path, !ask && d.fileName.empty(), d.request, ask ? d.fileName : "",
                                          d.browserFile.empty() ? 1 : 2);
      if (slot.empty()) return;
      if (!batch.empty()) {
        QueueEntry::write(slot, QueueValue::Batch, batch);
        queueForTurn(slot);
      }
      slots.push_back(slot);
    }
  });
  if (slots.size() < downloads.size()) why = "The queue cannot be written";
  AfxGetApp()->FlushProfile();
  if (!batch.empty()) {
    // Its own process takes the batch over.
    releaseBatch(batch);
    if (!slots.empty() && !WinExec("TARNWICK.EXE /BATCH " + batch)) {
      for (const auto& slot : slots) QueueEntry::remove(slot);
      slots.clear();
      why = "Tarnwick could not start the downloads";
    }
    return slots;
  }
  if (!slots.empty() && !WinExec("TARNWICK.EXE #" + slots[0])) {
    QueueEntry::remove(slots[0]);
    slots.clear();
    why = "Tarnwick could not start the download";
  }
  return slots;
}

// The host's manifest in each browser's folder for the current user; the exit status.
int installBrowserHost() {
  const char* h = std::getenv("HOME");
  const char* c = std::getenv("XDG_CONFIG_HOME");
  std::string home = h ? h : "", config = c && *c ? c : home + "/.config";
  if (home.empty()) {
    std::fprintf(stderr, "%s: HOME is not set\n", AppName().c_str());
    return 1;
  }
  const struct {
    const char* browser;
    std::string folder;
    bool firefox;
  } targets[] = {{"Chromium", config + "/chromium/NativeMessagingHosts", false},
                 {"Google Chrome", config + "/google-chrome/NativeMessagingHosts", false},
                 {"Firefox", home + "/.mozilla/native-messaging-hosts", true}};
  int status = 0;
  for (const auto& t : targets) {
    std::string path = t.folder + "/" + kBrowserHostName + ".json", why;
    if (MakeFolders(t.folder, why) && WriteSmallFile(path, browserHostManifest(t.firefox, ExecutablePath()), why)) {
      std::printf("%s: %s\n", t.browser, path.c_str());
    } else {
      std::fprintf(stderr, "%s: cannot install the host for %s: %s\n", AppName().c_str(), t.browser, why.c_str());
      status = 1;
    }
  }
  return status;
}
}  // namespace

int CDownloadApp::runBrowserHost() {
  // Standard output carries the replies alone: the downloads' processes, and anything that
  // prints, get standard error in its place.
  int out = ::fcntl(1, F_DUPFD_CLOEXEC, 3);
  if (out < 0 || ::dup2(2, 1) < 0) return 1;
  // The host keeps nothing a signal could lose, and waits in a read the event loop never
  // interrupts: the browser's signals end it at once.
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) ::signal(sig, SIG_DFL);
  int status = RunBrowserHost(m_browserCaller, 0, out, startBrowserDownloads);
  ::close(out);
  return status;
}

int CDownloadApp::runScript() {
  if (m_script == Script::BrowserHost) return runBrowserHost();
  if (m_script == Script::InstallBrowserHost) return installBrowserHost();
  if (m_script == Script::List) {
    auto rows = readOverview();
    std::fputs((m_json ? overviewJson(rows) : overviewTable(rows)).c_str(), stdout);
    return 0;
  }
  // Copies started here run on their own: the script's output is its answers alone.
  SilenceCopies(true);
  auto act = [this](const std::string& slot, bool inLine) {
    if (m_script == Script::Resume) return resumeEntry(slot, inLine);
    return controlEntry(slot, m_script == Script::Pause ? ControlAction::Pause : ControlAction::Forget, m_deleteFile);
  };
  std::vector<std::string> slots;
  if (m_scriptSlot != "all") slots.push_back(m_scriptSlot);
  for (const auto& r : m_scriptSlot == "all" ? readOverview() : std::vector<OverviewRow>())
    if (m_script == Script::Pause ? pausableRow(r) : resumableRow(r)) slots.push_back(r.slot);
  // Resumed in their order in line: each takes its turn before those behind it. Paused, those
  // waiting first: a running one paused leaves room that none of them may take.
  if (m_script == Script::Resume) slots = inLineOrder(std::move(slots));
  if (m_script == Script::Pause) std::reverse(slots.begin(), slots.end());
  if (slots.empty()) {
    std::printf("%s\n", m_script == Script::Pause ? "No download is running." : "No download is paused or queued.");
    return 0;
  }
  int status = 0;
  for (const auto& slot : slots) {
    ControlAnswer a = act(slot, m_scriptSlot == "all");
    std::fprintf(a.done ? stdout : stderr, "%s\n", a.text.c_str());
    if (!a.done) status = 1;
  }
  return status;
}

void CDownloadApp::runSession() {
  CDownloadDlg dlg;
  dlg.m_outputPath = m_outputPath;
  dlg.m_checksum = m_checksum;
  dlg.m_d.m_options = m_request;
  dlg.m_job.m_checksumGiven = !m_checksum.empty();
  // In the terminal a URL that names no file asks nothing either: the server names it. A
  // mirror list named by its local path is no such URL: its first site asks.
  dlg.m_nameFromServer = m_nameFromServer || (m_terminal && m_outputPath.empty() && m_urls.size() == 1 &&
                                              !isLocalListPath(m_urls[0]) && urlSaveName(m_urls[0]).empty());
  m_pMainWnd = &dlg;
  dlg.DoModal();
  if (m_lpCmdLine.empty()) {
    m_exitCode = 1;
    return;
  }
  FlushProfile();
  m_exitCode = sessionStatus(dlg);
  for (const auto& line : endingLines(dlg, m_exitCode, false)) ui().statusLine(line);
}

bool CDownloadApp::stopBatch() {
  if (!m_batch || !m_batch->running()) return false;
  m_batch->stop();
  return true;
}

int CDownloadApp::runHere(const std::string& id, const std::vector<std::string>& slots, bool sessions) {
  BatchRun batch(id, slots, sessions ? BatchRun::Mode::Sessions : BatchRun::Mode::Copies);
  if (sessions) {
    // Its sessions ask nothing on the terminal, as copies started for it would not (their
    // input is /dev/null), and their lines carry their slots.
    if (int null = ::open("/dev/null", O_RDONLY | O_CLOEXEC); null >= 0) {
      ::dup2(null, 0);
      ::close(null);
    }
    term::linesOnly() = true;
    term::tagPerWindow() = true;
  } else {
    // A copy takes the slot whose turn this launcher claimed for it, and starts no successor.
    SetCopiesVariable("TARNWICK_LAUNCHER", ownLease());
    MarkBatchCopies("");
  }
  m_batch = &batch;
  std::vector<int> statuses = batch.run();
  m_batch = nullptr;
  return sessions ? summarize(slots.size(), statuses) : 0;
}

int CDownloadApp::summarize(std::size_t total, const std::vector<int>& statuses) {
  int done = 0, kept = 0;
  for (int s : statuses) {
    if (s == 0) ++done;
    if (s == 2) ++kept;
  }
  std::fprintf(stderr, "%zu downloads: %d complete, %d kept in the queue, %zu failed\n", total, done, kept,
               total - static_cast<std::size_t>(done + kept));
  return jointStatus(0, statuses);
}

void CDownloadApp::resumeQueue() {
  std::vector<std::string> slots;
  std::string id = adoptQueuedEntries(slots);
  if (id.empty()) {
    AfxMessageBox(res::IDS_NOTHING_TO_RESUME);
    return;
  }
  // On the desktop each still gets its process and window, but only once its turn has come.
  m_exitCode = runHere(id, slots, m_terminal);
}

void CDownloadApp::runQueuedBatch(const std::string& id) {
  if (!holdBatch(id)) return;  // its process runs it already
  std::vector<std::string> slots = batchEntries(id);
  if (slots.empty()) {
    releaseBatch(id);
    return;
  }
  m_exitCode = runHere(id, slots, m_terminal);
}

void CDownloadApp::runBatch() {
  if (m_terminal) {
    // One process for the whole batch: its entries made at once, its downloads run here.
    std::vector<std::string> slots;
    std::string id = queueBatch(m_urls, DownloadFolder(), m_nameFromServer, m_request, slots);
    if (slots.size() != m_urls.size()) {
      releaseBatch(id);
      std::fprintf(stderr, "%s: the queue cannot be written\n", AppName().c_str());
      m_exitCode = 1;
      return;
    }
    m_urls = std::vector<std::string>();  // the entries hold them now
    FlushProfile();
    m_exitCode = runHere(id, slots, true);
    return;
  }
  // Each URL gets its entry first, named after the URL in the download folder (a name that is
  // taken gets ".1", ...); the copies then find them as /RESUME's copies do.
  std::vector<std::string> slots, paths;
  const std::string folder = DownloadFolder();
  PathTest queued = heldByQueue();
  for (const auto& url : m_urls) {
    std::string name = urlSaveName(url);
    std::string path = freeLocalPath(folder, name.empty() ? "index.html" : name, [&](const std::string& p) {
      return std::find(paths.begin(), paths.end(), p) != paths.end() || queued(p);
    });
    std::string slot = queueNewDownload(url, path, m_nameFromServer || name.empty(), m_request);
    if (slot.empty()) {
      std::fprintf(stderr, "%s\n", queueFullMessage().c_str());
      break;
    }
    paths.push_back(path);
    slots.push_back(slot);
  }
  FlushProfile();
  AdoptCopies();
  m_waitsForCopies = true;
  MarkBatchCopies(std::string(m_quiet ? "-q " : "") + (m_retries.empty() ? "" : "--retries=" + m_retries) + m_copyOptions);
  bool serial = ConfigInt(kResumeSerial) != 0;
  std::vector<int> statuses;
  std::size_t started = 0;
  for (const auto& slot : slots) {
    if (m_copiesStopped) break;
    if (WinExec("TARNWICK.EXE #" + slot)) ++started;
    if (!serial) continue;
    for (int s : WaitForCopies()) statuses.push_back(s);
  }
  for (int s : WaitForCopies()) statuses.push_back(s);
  // Entries never started stay queued; URLs without an entry failed.
  statuses.insert(statuses.end(), slots.size() - started, 2);
  statuses.insert(statuses.end(), m_urls.size() - slots.size(), 1);
  m_exitCode = summarize(m_urls.size(), statuses);
}

std::string queueNewDownload(const std::string& url, const std::string& localPath, bool nameFromServer,
                             const RequestOptions& request, const std::string& proposedName, int newFile) {
  SlotLease lease;
  QueueEntry e;
  e.slot = lease.allocate();
  if (e.slot.empty()) return e.slot;
  e.url = url;
  e.localPath = localPath;
  e.newFile = localPath.empty() ? 0 : newFile;
  e.nameFromServer = nameFromServer;
  e.name = proposedName;
  // The options reach the copy in the entry, never in its arguments or environment.
  e.request = entryRequest(url, request);
  e.save();  // the entry holds the slot once the lease goes
  return e.slot;
}

void CDownloadApp::OnTerminate() {
  // Cancel answered Yes: the entry and the partial file stay.
  if (auto* dlg = dynamic_cast<CDownloadDlg*>(m_pMainWnd)) {
    dlg->m_stoppedByUser = true;
    dlg->closeConnections();
    m_exitCode = sessionStatus(*dlg);
    dlg->releaseLease();
    for (const auto& line : endingLines(*dlg, m_exitCode, true)) ui().statusLine(line);
  } else {
    m_exitCode = 1;
  }
}
