// Runs the built game program as a child process for end-to-end tests: in a
// scratch copy of a data folder (the game's working directory), with its own
// HOME, the step log on, OpenAL Soft's wave backend writing the mix to a WAV
// file, SDL's dummy video driver unless a real window is wanted, and the
// test-only switches. The run is waited for with a timeout (then killed).
// Report() tells what became of a run: its status, time, last step, the
// fatal report and the tail of what it wrote, for a test's failure message.
#pragma once
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

class GameRun {
 public:
  // dataFolder is copied (an empty path: an empty folder); the copy lives as
  // long as this object.
  explicit GameRun(const std::filesystem::path& dataFolder = {}) {
    static int counter = 0;
    m_root = std::filesystem::temp_directory_path() /
             ("game-run-" + std::to_string(getpid()) + "-" + std::to_string(++counter));
    std::filesystem::remove_all(m_root);
    std::filesystem::create_directories(m_root / "home");
    if (dataFolder.empty())
      std::filesystem::create_directories(Work());
    else
      std::filesystem::copy(dataFolder, Work(), std::filesystem::copy_options::recursive);
    std::ofstream(m_root / "alsoft.conf") << "[general]\ndrivers = wave\n[wave]\nfile = " << Wav().string() << "\n";
  }
  ~GameRun() {
    if (m_pid > 0 && !m_ended) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    std::error_code ignored;
    if (!std::getenv("KEEP_GAME_RUN")) std::filesystem::remove_all(m_root, ignored);
  }
  GameRun(const GameRun&) = delete;
  GameRun& operator=(const GameRun&) = delete;

  const std::filesystem::path& Root() const { return m_root; }
  std::filesystem::path Work() const { return m_root / "work"; }
  std::filesystem::path Home() const { return m_root / "home"; }
  std::filesystem::path Wav() const { return m_root / "mix.wav"; }
  // Where --TestMix puts the mix a fixed-step run makes frame by frame.
  std::filesystem::path SteppedMix() const { return m_root / "stepped-mix.wav"; }
  std::filesystem::path StepLog() const { return m_root / "steps.txt"; }
  std::filesystem::path Frame() const { return m_root / "frame.png"; }
  std::filesystem::path Input() const { return m_root / "input.txt"; }

  // A small window unless the data folder has its own settings.
  void WriteConfigIfMissing(int width, int height) {
    if (std::filesystem::exists(Work() / "config.xml")) return;
    std::ofstream(Work() / "config.xml") << "<config><display width=\"" << width << "\" height=\"" << height
                                         << "\"/></config>";
  }
  void WriteInput(const std::string& script) { std::ofstream(Input()) << script; }

  // Starts the program with these arguments; window: keep DISPLAY and let SDL
  // choose its video driver, else the dummy one.
  bool Start(const std::vector<std::string>& args, bool window = false) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string entry(*e);
      std::string name = entry.substr(0, entry.find('='));
      if (name == "SDL_VIDEODRIVER" || name == "ALSOFT_CONF" || name == "QUENDRICK_STEP_LOG" || name == "HOME" ||
          name == "QUENDRICK_FRAME_LIMIT" || name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" ||
          (!window && name == "DISPLAY"))
        continue;
      env.push_back(entry);
    }
    if (!window) env.push_back("SDL_VIDEODRIVER=dummy");
    // The goldens are the software device's: a run draws with it unless the
    // environment names a device, whatever this machine's renderer.
    if (!std::getenv("QUENDRICK_D3D9_DEVICE")) env.push_back("QUENDRICK_D3D9_DEVICE=software");
    env.push_back("ALSOFT_CONF=" + (m_root / "alsoft.conf").string());
    env.push_back("QUENDRICK_STEP_LOG=" + StepLog().string());
    env.push_back("HOME=" + Home().string());
    std::vector<std::string> argv{KIT_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> argp, envp;
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const std::string work = Work().string(), out = (m_root / "stdout.txt").string(),
                      err = (m_root / "stderr.txt").string();
    m_started = std::chrono::steady_clock::now();
    m_ended = false;
    m_pid = fork();
    if (m_pid == 0) {
      int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (o < 0 || e < 0 || chdir(work.c_str()) != 0) _exit(127);
      dup2(o, 1);
      dup2(e, 2);
      execve(argp[0], argp.data(), envp.data());
      _exit(127);
    }
    return m_pid > 0;
  }

  // Waits for the end of the run: its exit code, -1 after a timeout (the
  // program is killed) or a signal.
  int Wait(double timeoutSeconds = 120) {
    if (m_pid <= 0) return -1;
    const auto deadline = m_started + std::chrono::duration<double>(timeoutSeconds);
    while (!Ended()) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
        m_pid = -1;
        m_timedOut = true;
        m_ended = true;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_pid = -1;
    return WIFEXITED(m_status) ? WEXITSTATUS(m_status) : -1;
  }

  // Start and Wait in one.
  int Run(const std::vector<std::string>& args, double timeoutSeconds = 120) {
    return Start(args) ? Wait(timeoutSeconds) : -1;
  }

  // Waits until the step log holds a line starting with prefix; false when
  // the program ended or the time ran out first.
  bool WaitForStep(const std::string& prefix, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : Steps())
        if (line.compare(0, prefix.size(), prefix) == 0) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Waits until the step log holds count lines equal to line (the game's
  // frames: "GameManager::Advance"); false as WaitForStep.
  bool WaitForStepCount(const std::string& line, size_t count, double timeoutSeconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (std::chrono::steady_clock::now() < deadline) {
      size_t seen = 0;
      for (const std::string& l : Steps()) seen += l == line;
      if (seen >= count) return true;
      if (Ended()) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // Stops and continues the running program (SIGSTOP, SIGCONT), so that a
  // test can look at its window while nothing changes on it.
  bool Pause() { return m_pid > 0 && !m_ended && kill(m_pid, SIGSTOP) == 0; }
  bool Resume() { return m_pid > 0 && !m_ended && kill(m_pid, SIGCONT) == 0; }

  bool TimedOut() const { return m_timedOut; }
  // Wall time from start to exit.
  double Seconds() const { return m_seconds; }
  std::string Errors() const { return ReadText(m_root / "stderr.txt"); }
  std::vector<std::string> Steps() const {
    std::ifstream in(StepLog());
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  // The step-log lines that start with prefix.
  std::vector<std::string> StepsStartingWith(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const std::string& line : Steps())
      if (line.compare(0, prefix.size(), prefix) == 0) out.push_back(line);
    return out;
  }

  // What became of the run, for a failure message: the status and what it
  // means, the wall time, the last step and the step count, any fatal or
  // sanitizer report (wherever it stands in the error output), and the last
  // lines of standard error and standard output. The whole error output may
  // be long on a loaded machine (each slow frame writes a line), so only its
  // tail is given.
  std::string Report() const {
    char head[160];
    if (!m_ended)
      std::snprintf(head, sizeof head, "the run has not ended");
    else if (m_timedOut)
      std::snprintf(head, sizeof head, "killed after %.1f s without ending (the test's time limit)", m_seconds);
    else if (m_status == -1)
      std::snprintf(head, sizeof head, "not waited for (status unknown) after %.1f s", m_seconds);
    else if (WIFSIGNALED(m_status))
      std::snprintf(head, sizeof head, "ended by signal %d (%s) after %.1f s", WTERMSIG(m_status),
                    strsignal(WTERMSIG(m_status)), m_seconds);
    else
      std::snprintf(head, sizeof head, "exit status %d (%s) after %.1f s", WEXITSTATUS(m_status),
                    StatusMeaning(WEXITSTATUS(m_status)), m_seconds);
    std::string out = std::string("\n--- the game run: ") + head + "\n";
    const std::vector<std::string> steps = Steps();
    out += "step log: " + std::to_string(steps.size()) + " lines, " +
           std::to_string(CountEqual(steps, "GameManager::Advance")) + " game frames; last line: " +
           (steps.empty() ? std::string("(none)") : steps.back()) + "\n";
    const std::vector<std::string> errors = Lines(ReadText(m_root / "stderr.txt"));
    for (const std::string& line : errors)
      if (line.find("Fatal Error:") != std::string::npos || line.find("Fatal Assert failure") != std::string::npos ||
          line.find("Sanitizer") != std::string::npos || line.find("runtime error:") != std::string::npos)
        out += "reported: " + line + "\n";
    out += Tail("stderr", errors, 40);
    out += Tail("stdout", Lines(ReadText(m_root / "stdout.txt")), 20);
    return out + "--- (KEEP_GAME_RUN=1 keeps " + m_root.string() + ")\n";
  }

  static std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

 private:
  static const char* StatusMeaning(int status) {
    switch (status) {
      case 0: return "ended normally";
      case 1: return "no window or device, or another game runs";
      case 2: return "a test switch or the input script refused";
      case 3: return "a fatal report";
      case 127: return "the program could not be started";
      default: return "unexpected";
    }
  }
  static std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t at = 0;
    while (at < text.size()) {
      const size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    return lines;
  }
  static size_t CountEqual(const std::vector<std::string>& lines, const std::string& line) {
    size_t n = 0;
    for (const std::string& l : lines) n += l == line;
    return n;
  }
  static std::string Tail(const char* name, const std::vector<std::string>& lines, size_t most) {
    const size_t from = lines.size() > most ? lines.size() - most : 0;
    std::string out = std::string(name) + " (" + std::to_string(lines.size()) + " lines" +
                      (from ? ", the last " + std::to_string(most) : std::string()) + "):\n";
    for (size_t i = from; i < lines.size(); ++i) out += "  " + lines[i] + "\n";
    return out;
  }

  // Whether the child has ended; its status and time are kept when it has.
  bool Ended() {
    if (m_ended) return true;
    if (m_pid <= 0) return true;
    pid_t r = waitpid(m_pid, &m_status, WNOHANG);
    if (r == 0) return false;
    if (r < 0) m_status = -1;
    m_ended = true;
    m_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - m_started).count();
    return true;
  }

  std::filesystem::path m_root;
  pid_t m_pid = -1;
  int m_status = 0;
  bool m_ended = false;
  bool m_timedOut = false;
  double m_seconds = 0;
  std::chrono::steady_clock::time_point m_started;
};
