/*
 * Runs the real feeder as a child process for the tests, with a temporary home directory and a
 * socket pair as its stdin and stdout. An endpoint thread puts incoming control frames into one
 * list under a mutex, from which the test thread waits for, takes or counts them by opcode.
 * stream_t plays the other end of a sample stream: its socket exists from construction, accept()
 * must follow before requests can be answered, and its own thread records the input and replies.
 * Waits are bounded at 20 s so that a hung feeder fails a test.
 */
#include "tests/feeder/feeder_child.h"

#include "shared/threading_utils.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "shared/ipc/cmd_opcode.h"

extern char** environ;

namespace feeder_test {

// f runs on the caller's thread and may have side effects, since polling ends at its first true.
// The call after the deadline gives a condition that came true during the last sleep its chance.
bool eventually(const std::function<bool()>& f) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < end) {
    if (f()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return f();
}

// The 20 s apply to each step forward, not to the whole way. With goal 3, a move from 0 to 2
// starts a new wait of 20 s for the rest; only a standstill fails.
bool while_progressing(const std::function<size_t()>& progress, size_t goal) {
  for (size_t last = progress(); last < goal;) {
    if (!eventually([&] { return progress() != last; })) return false;
    last = progress();
  }
  return true;
}

temp_home_t::temp_home_t() {
  // mkdtemp writes the final name over the X characters, so this must be a writable array.
  char tmpl[] = "/tmp/tarnel_feeder_test_XXXXXX";
  path = ::mkdtemp(tmpl);
  ::mkdir((path + "/.config").c_str(), 0700);
  ::mkdir(settings().c_str(), 0700);
}

// The feeder's stderr log lies in this directory as well and goes with it.
temp_home_t::~temp_home_t() { std::system(("rm -rf '" + path + "'").c_str()); }

void temp_home_t::write_devices(const std::string& text) const {
  const std::string file = settings() + "/feeder_devices.json";
  // The temporary stream closes at the end of the statement, so the text is complete before the
  // rename. The rename replaces the file in one step: a reader sees the old text or the new, not a
  // part.
  std::ofstream(file + ".tmp") << text;
  std::rename((file + ".tmp").c_str(), file.c_str());
}

feeder_child_t::feeder_child_t(const temp_home_t& home, bool close_stdio) {
  m_log_path = home.path + "/feeder.stderr." + std::to_string(::getpid()) + "." +
               std::to_string(reinterpret_cast<uintptr_t>(this));
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return;
  m_fd = sv[0];

  std::vector<std::string> env;
  // The inherited values are dropped, not just followed by new ones, because with duplicates it is
  // unclear which one the child would read.
  for (char** e = environ; *e; ++e)
    if (std::strncmp(*e, "HOME=", 5) && std::strncmp(*e, "XDG_CONFIG_HOME=", 16)) env.emplace_back(*e);
  env.push_back("HOME=" + home.path);
  env.push_back("XDG_CONFIG_HOME=" + home.path);
  // These pointers lead into the strings of env, so env must be complete by now: growing it would
  // move them.
  std::vector<char*> envp;
  for (auto& s : env) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (close_stdio) {
    posix_spawn_file_actions_addclose(&fa, 0);
    posix_spawn_file_actions_addclose(&fa, 1);
  } else {
    posix_spawn_file_actions_adddup2(&fa, sv[1], 0);
    posix_spawn_file_actions_adddup2(&fa, sv[1], 1);
  }
  posix_spawn_file_actions_addopen(&fa, 2, m_log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char path[] = TARNEL_FEEDER_PATH;
  char* argv[] = {path, nullptr};
  // posix_spawn returns an error number instead of setting errno. A pid of -1 keeps the destructor
  // from waiting for a child that doesn't exist.
  if (::posix_spawn(&pid, path, &fa, nullptr, argv, envp.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  ::close(sv[1]);

  // With sv[1] closed in this process, the child's exit shows here as the end of the stream.
  ep = std::make_unique<ipc::cmd_json_endpoint_t>(m_fd, m_fd, this);
  ep->run_on_thread("test_control");
}

feeder_child_t::~feeder_child_t() {
  if (pid > 0 && !m_exited) {
    close_control();
    // Ending the control connection asks the feeder to leave by itself. If it is still there after
    // 20 s it is killed and reaped, so no process outlives the test.
    if (wait_exit() == -1) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // The endpoint works on m_fd, so it goes first; a closed descriptor number could be reused by
  // another file.
  ep.reset();
  if (m_fd >= 0) ::close(m_fd);
}

void feeder_child_t::command(uint16_t opcode, uint16_t flags, uint32_t ticket, const json& body) {
  ep->send(static_cast<ipc::cmd_opcode_t>(opcode), flags, ticket, body);
}

void feeder_child_t::bare(uint16_t opcode, uint16_t flags, uint32_t ticket) {
  const ipc::cmd_hdr_t hdr{12, opcode, flags, ticket};
  ep->send(&hdr);
}

// Sends the text unparsed, so malformed JSON can be sent too. The buffer is rounded up to whole
// words: 5 bytes of text take 20 bytes, while the header states the true 17.
void feeder_child_t::raw_json(uint16_t opcode, uint16_t flags, uint32_t ticket, const std::string& text) {
  std::vector<uint32_t> frame((12 + text.size() + 3) / 4);
  const ipc::cmd_hdr_t hdr{static_cast<uint32_t>(12 + text.size()), opcode,
                           static_cast<uint16_t>(flags | ipc::cmd_flag_json), ticket};
  std::memcpy(frame.data(), &hdr, 12);
  std::memcpy(reinterpret_cast<char*>(frame.data()) + 12, text.data(), text.size());
  ep->send(reinterpret_cast<const ipc::cmd_hdr_t*>(frame.data()));
}

uint64_t feeder_child_t::peak_rss() const {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  // VmHWM is given in kB, hence the 1024. A process that has ended has no such line and yields 0.
  while (std::getline(in, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  return 0;
}

void feeder_child_t::close_control() {
  // shutdown, not close: the descriptor stays valid for the endpoint's thread, while both sides
  // see the end of the stream.
  if (m_fd >= 0) ::shutdown(m_fd, SHUT_RDWR);
}

int feeder_child_t::wait_exit() {
  // A child can be reaped once, so later calls answer from the stored status. A signal shows as
  // 128 plus its number, such as 137 for SIGKILL; -1 means still running.
  if (m_exited) return m_status;
  const bool ended = eventually([&] {
    int st = 0;
    if (::waitpid(pid, &st, WNOHANG) != pid) return false;
    m_status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    return true;
  });
  if (!ended) return -1;
  m_exited = true;
  return m_status;
}

std::string feeder_child_t::log() const {
  std::ifstream in(m_log_path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void feeder_child_t::on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t*) {
  frame_t f{cmd->opcode, cmd->flags, cmd->ticket_id, json()};
  if (cmd->flags & ipc::cmd_flag_json) f.body = ipc::cmd_json_parse(cmd);
  {
    std::lock_guard lock(m_mutex);
    m_frames.push_back(std::move(f));
  }
  m_cv.notify_all();
}

bool feeder_child_t::next_frame(uint16_t opcode, frame_t& out) {
  return next_frame(opcode, out, [](const frame_t&) { return true; });
}

// Takes the earliest match out of the list and leaves the other frames for later calls. meant runs
// with m_mutex held, so it must not call the methods that lock it. After a timeout out is
// unchanged.
bool feeder_child_t::next_frame(uint16_t opcode, frame_t& out, const std::function<bool(const frame_t&)>& meant) {
  std::unique_lock lock(m_mutex);
  return m_cv.wait_for(lock, 20s, [&] {
    for (auto it = m_frames.begin(); it != m_frames.end(); ++it)
      if (it->opcode == opcode && meant(*it)) {
        out = *it;
        m_frames.erase(it);
        return true;
      }
    return false;
  });
}

std::vector<frame_t> feeder_child_t::frames_of(uint16_t opcode) {
  std::lock_guard lock(m_mutex);
  std::vector<frame_t> out;
  for (auto& f : m_frames)
    if (f.opcode == opcode) out.push_back(f);
  return out;
}

// Frames already taken by next_frame are no longer counted.
size_t feeder_child_t::count_of(uint16_t opcode) {
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_frames.begin(), m_frames.end(), [&](auto& f) { return f.opcode == opcode; }));
}

std::string unique_sock_name(const char* tag) {
  static std::atomic<int> n{0};
  return "tarnel_test." + std::to_string(::getpid()) + "." + tag + "." + std::to_string(n++);
}

// Samples count up from 1, so no reply sample looks like silence: with first_frame 480 the block
// begins at 481. The same ramp goes into each channel.
std::vector<uint8_t> ramp_reply(const ipc::cmd_samples_t& req, uint64_t first_frame) {
  ipc::cmd_samples_t r = ipc::cmd_samples_reply_of(req);
  std::vector<uint8_t> frame = ipc::cmd_samples_build(r, nullptr);
  auto* hdr = reinterpret_cast<ipc::cmd_hdr_t*>(frame.data());
  for (uint32_t c = 0; c < r.channels; ++c) {
    float* s = ipc::cmd_samples_channel(hdr, c);
    for (uint32_t i = 0; i < r.frames; ++i) s[i] = static_cast<float>(first_frame + i + 1);
  }
  return frame;
}

stream_t::stream_t(const std::string& sock_name) : name(sock_name) {
  answer = ramp_reply;
  m_server = ipc::udsrv_create(sock_name);
}

stream_t::~stream_t() {
  m_ep.reset();
  m_con.reset();
}

bool stream_t::accept() {
  m_con = ipc::udsrv_accept(m_server, true);
  if (!m_con) return false;
  m_ep = std::make_unique<ipc::cmd_endpoint_t>(ipc::udcon_fd(m_con), ipc::udcon_fd(m_con), this);
  m_ep->run_on_thread("test_stream");
  return true;
}

void stream_t::on_cmd(const ipc::cmd_hdr_t* cmd, ipc::cmd_endpoint_t* ep) {
  ipc::cmd_samples_t req;
  if (!ipc::cmd_samples_parse(cmd, &req) || req.flags != ipc::cmd_flag_sync) {
    bad = true;
    return;
  }
  {
    std::lock_guard lock(mutex);
    // Grows but doesn't shrink, so a channel keeps its history when a later request has fewer
    // channels.
    if (inputs.size() < req.channels) inputs.resize(req.channels);
    for (uint32_t c = 0; c < req.channels; ++c) {
      const float* s = ipc::cmd_samples_channel(cmd, c);
      inputs[c].insert(inputs[c].end(), s, s + req.frames);
    }
    tickets.push_back(req.ticket_id);
    last = req;
  }
  // The plug-in's stream thread answers at a real-time priority from its first request on.
  if (!m_raised) {
    const double period = req.frames / 48000.0;
    shared::raise_thread_priority(period, period * 0.25, period * 0.75);
    m_raised = true;
  }
  // The lock is released by now, so answer may take it. m_sent advances even when the reply is
  // empty, which leaves a gap in the ramp where a block was withheld.
  std::vector<uint8_t> reply = answer(req, m_sent);
  m_sent += req.frames;
  ++requests;
  if (!reply.empty()) ep->send(reinterpret_cast<const ipc::cmd_hdr_t*>(reply.data()));
}

}  // namespace feeder_test
