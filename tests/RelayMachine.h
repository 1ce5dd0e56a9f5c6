// One machine of a forum across machines, simulated in folders of a test:
// a WorkDir with the console's queue, a program folder with its inboxes,
// and a uvo-console process that serves them through a NATS server.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tests/TestFiles.h"

namespace forumwright::testing {

class RelayMachine {
  public:
    // `relay` is the uvo-console executable; `name` the machine's name.
    RelayMachine(std::string relay, std::string name);
    ~RelayMachine();
    RelayMachine(const RelayMachine&) = delete;
    RelayMachine& operator=(const RelayMachine&) = delete;

    const std::string& Name() const { return name_; }
    // The executable the next start runs: another version of the relay on
    // the same machine, as an upgrade installs it.
    void UseRelay(std::string relay) { relay_ = std::move(relay); }
    std::string Folder() const { return root_ / "program"; }
    std::string WorkDir() const { return root_ / "work"; }
    std::string Queue() const { return root_ / "work/UVOC/Input.POF"; }

    // Starts "uvo-console --server URLS --machine NAME EXTRA... FOLDER" with
    // UVO set to WorkDir(), `environment` ("NAME=value") added, and its
    // standard error appended to Log().
    void Start(const std::string& urls, const std::vector<std::string>& extra = {},
               const std::vector<std::string>& environment = {});
    // Start, then wait until the relay says it is connected (its consumer
    // exists from then on); throws std::runtime_error when it does not
    // within 30 s.
    void StartConnected(const std::string& urls, const std::vector<std::string>& extra = {});
    // Runs "uvo-console --once FOLDER", the relay on this machine alone, in
    // the same way, and gives its exit code; -1 when it did not end within
    // 60 s.
    int RunOnce();
    // SIGTERM, then the exit code; -1 when it did not end within 30 s.
    int Stop();
    // SIGKILL and reap.
    void Kill();
    // The exit code of a relay that ends by itself; -1 when it did not
    // within `limit` (it is then killed).
    int Wait(std::chrono::milliseconds limit);
    bool Running() const { return pid_ > 0; }
    pid_t Pid() const { return pid_; }

    // Appends a new thread's SPREAD line to the queue, as the program does.
    void Send(const std::string& forum, const std::string& message) const;
    // The entry texts of the inbox file `name` in Folder(); none when missing.
    std::vector<std::string> Inbox(const std::string& name) const;
    std::string Log() const;

  private:
    // Starts the relay with `arguments` and Folder() after them.
    void Spawn(std::vector<std::string> arguments, const std::vector<std::string>& environment);

    std::string relay_;
    std::string name_;
    TempFolder root_;
    pid_t pid_ = -1;
};

// Numbered messages, as the fault tests send them: "<who> <number>".
std::string Message(const std::string& who, int number);

// The numbers of `who`'s messages in an inbox, in inbox order, with a
// repeat right after its first delivery collapsed; `repeats` counts those.
std::vector<int> NumbersOf(const std::vector<std::string>& inbox, const std::string& who,
                           int& repeats);

// True when the inbox "Agorant" of `machine` holds `who`'s messages 0 to
// `count` - 1 in order, each once (a repeat right after itself aside).
bool AllArrived(const RelayMachine& machine, const std::string& who, int count);

// What that inbox lacks or holds out of order, for a failure message.
std::string Missing(const RelayMachine& machine, const std::string& who, int count);

// How many times `part` occurs in `text` (a log line, say).
std::size_t Count(const std::string& text, const std::string& part);

// Whether `part` occurs in `text`.
bool Holds(const std::string& text, const std::string& part);

// This machine's host name, which a relay's log lines name.
std::string HostName();

// A machine whose program follows the forum Agorant, served by the relay
// `relay`.
std::unique_ptr<RelayMachine> NewForumMachine(const std::string& relay, const std::string& name);

}  // namespace forumwright::testing
