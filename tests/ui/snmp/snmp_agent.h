// SNMP agents for tests, on 127.0.0.1 only.
//
// SnmpAgent: a real snmpd of its own (tests/ui/snmp/snmp_agent.py starts it
// in the foreground with a configuration in a temporary folder and stops it by
// its pid when this object goes, or when the test process dies). The objects
// it serves under the vendor arc are a table the test writes and may rewrite.
//
//   kesh_test::SnmpAgent agent({{".1.3.6.1.4.1.32473.3.2.1.2.24.1.1.4.1", "integer", "3"}});
//   KESH_NEED_TOOL(agent.Started(), "snmpd");   // in the test body or SetUp
//   agent.Address();                            // "127.0.0.1:<port>"
//   agent.Snmpget(".1.3.6.1.2.1.1.1.0");        // snmpget -v1 -On's answer
//
// DeadAgent: a UDP socket on 127.0.0.1 that counts the datagrams it gets and
// never answers.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <arpa/inet.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kesh_test {

// The distinctive community of the test agents; it must never show in a trace,
// dump or picture.
inline constexpr char kAgentCommunity[] = "kesh-Test-c0mmunity-7Qz";

// Debian's snmpd and snmpget.
inline constexpr char kSnmpd[] = "/usr/sbin/snmpd";
inline constexpr char kSnmpget[] = "/usr/bin/snmpget";

struct SnmpObject {
  std::string oid;    // absolute, with the leading dot
  std::string type;   // integer, gauge, counter, timeticks, ipaddress, objectid, string, octet, opaque
  std::string value;  // octet and opaque: hex bytes separated by spaces
};

class SnmpAgent {
 public:
  explicit SnmpAgent(const std::vector<SnmpObject>& objects, std::string community = kAgentCommunity)
      : community_(std::move(community)) {
    static int serial = 0;
    table_ = std::filesystem::temp_directory_path() /
             ("kesh-agent-" + std::to_string(::getpid()) + "-" + std::to_string(serial++) + ".table");
    SetObjects(objects);
    if (::access(kSnmpd, X_OK) != 0) return;
    Start();
  }
  ~SnmpAgent() {
    Stop();
    std::error_code ec;
    std::filesystem::remove(table_, ec);
    std::filesystem::remove(table_.string() + ".requests", ec);
  }
  SnmpAgent(const SnmpAgent&) = delete;
  SnmpAgent& operator=(const SnmpAgent&) = delete;

  bool Started() const { return port_ > 0; }
  int Port() const { return port_; }
  pid_t AgentPid() const { return agentPid_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  const std::string& Community() const { return community_; }

  // Rewrites the table; the agent reads it on every request.
  void SetObjects(const std::vector<SnmpObject>& objects) {
    const std::filesystem::path next = table_.string() + ".new";
    {
      std::ofstream out(next, std::ios::binary);
      for (const SnmpObject& o : objects) out << o.oid << ' ' << o.type << ' ' << o.value << '\n';
    }
    std::filesystem::rename(next, table_);
  }

  // The objects of the table asked for since the last call, in order
  // (sysDescr.0 is snmpd's own and not listed).
  std::vector<std::string> TakeRequests() {
    const std::string path = table_.string() + ".requests";
    std::vector<std::string> oids;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) oids.push_back(line);
    std::error_code ec;
    std::filesystem::remove(path, ec);
    return oids;
  }

  // What `snmpget -v1 -On` prints for one object (its standard output; empty
  // when it failed). Its own files stay in a temporary folder.
  std::string Snmpget(const std::string& oid, const std::string& community = "") const {
    const std::filesystem::path folder = table_.string() + ".snmpget";
    std::filesystem::create_directories(folder);
    const std::filesystem::path out = folder / "out.txt";
    const std::string& c = community.empty() ? community_ : community;
    std::vector<std::string> args = {kSnmpget, "-v1", "-On", "-r", "0", "-t", "2", "-c", c, Address(), oid};
    std::vector<std::string> env = {"PATH=/usr/bin:/bin", "MIBS=", "MIBDIRS=" + folder.string(),
                                    "SNMPCONFPATH=" + folder.string(), "SNMP_PERSISTENT_DIR=" + folder.string(),
                                    "HOME=" + folder.string()};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    int rc = posix_spawn(&child, kSnmpget, &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    std::string text;
    if (rc == 0) {
      int status = 0;
      ::waitpid(child, &status, 0);
      std::ifstream in(out, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
    return text;
  }

 private:
  static std::vector<char*> Pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (std::string& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
  }

  void Start() {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    // The community reaches the script through its environment, not its
    // command line (which any user of the machine can list).
    std::vector<std::string> args = {"/usr/bin/python3", KESH_SNMP_AGENT_SCRIPT, "--table", table_.string(),
                                     "--requests", table_.string() + ".requests"};
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
      if (std::string(*e).rfind("KESH_AGENT_COMMUNITY=", 0) != 0) env.push_back(*e);
    env.push_back("KESH_AGENT_COMMUNITY=" + community_);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    std::vector<char*> argv = Pointers(args), envp = Pointers(env);
    int rc = posix_spawn(&script_, args[0].c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
      script_ = 0;
      ::close(in[1]);
      ::close(out[0]);
      return;
    }
    toScript_ = in[1];
    // "ready PORT PID", within 20 seconds.
    std::string line;
    pollfd p{out[0], POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[128];
      ssize_t n = ::read(out[0], buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, size_t(n));
    }
    ::close(out[0]);
    int port = 0, pid = 0;
    if (std::sscanf(line.c_str(), "ready %d %d", &port, &pid) == 2 && port > 0 && pid > 0) {
      port_ = port;
      agentPid_ = pid;
    }
  }

  void Stop() {
    if (toScript_ >= 0) ::close(toScript_);  // the script stops snmpd by its pid
    toScript_ = -1;
    if (script_ <= 0) return;
    int status = 0;
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(script_, &status, WNOHANG) == script_) {
        script_ = 0;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (script_ > 0) {  // the script hangs: end both by pid
      if (agentPid_ > 0) ::kill(agentPid_, SIGKILL);
      ::kill(script_, SIGKILL);
      ::waitpid(script_, &status, 0);
      script_ = 0;
    }
    port_ = 0;
  }

  std::string community_;
  std::filesystem::path table_;
  pid_t script_ = 0;
  pid_t agentPid_ = 0;
  int toScript_ = -1;
  int port_ = 0;
};

class DeadAgent {
 public:
  DeadAgent() {
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &size) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~DeadAgent() {
    if (fd_ >= 0) ::close(fd_);
  }
  DeadAgent(const DeadAgent&) = delete;
  DeadAgent& operator=(const DeadAgent&) = delete;

  int Port() const { return port_; }
  std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
  // The datagrams that arrived since the last call.
  int Take() {
    int n = 0;
    char buffer[2048];
    while (fd_ >= 0 && ::recv(fd_, buffer, sizeof buffer, 0) >= 0) ++n;
    return n;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The network port of a printer folder (port.txt, platform/portmon.h).
struct PortFile {
  std::string name = "IP_127.0.0.1";
  int protocol = 1;  // 1 raw TCP/IP, 2 LPR
  int snmp = 1;
  std::string address;
  std::string community = kAgentCommunity;
};
inline void WritePort(const std::string& folder, const PortFile& port) {
  std::ofstream out(folder + "/port.txt", std::ios::binary | std::ios::trunc);
  out << "Name=" << port.name << "\nProtocol=" << port.protocol << "\nSNMP=" << port.snmp
      << "\nAddress=" << port.address << "\nCommunity=" << port.community << "\n";
}

// A loopback UDP port where nothing listens (bound for a moment, then let go).
inline int UnusedLoopbackPort() {
  DeadAgent probe;
  return probe.Port();
}

}  // namespace kesh_test
