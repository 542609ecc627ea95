// Child processes of the program (the file manager, a new run of the program itself). A
// child starts with the signal mask and handlers a fresh program expects, whatever this
// process blocks or ignores for its own threads. Thread-safe; each call waits only for its
// own child.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace kithward_lib::platform::process {

// Runs `program` with `args` and waits until it exits. A program name without a slash is
// looked up on $PATH. Answers the exit status (128 + the signal's number when a signal
// ended it), or why the program could not be started.
std::expected<int, std::error_code> run_and_wait(const std::string& program,
                                                 const std::vector<std::string>& args);

// The file this program was started from, read once, at the first call (make it early:
// after an update has been renamed over the file, the running image's own link names a
// deleted file).
const std::filesystem::path& program_path();

// Replaces this process with a new run of the program's file (program_path(), so an
// installed update starts) with the same arguments. Returns only when that fails, with
// the reason.
std::error_code exec_self(char** argv);

// Replaces this process with a run of `program` with `argv`, under the signal handling a
// fresh program expects. Returns only when that fails, with the reason.
std::error_code exec_program(const std::filesystem::path& program, char** argv);

// Hands the memory the heaps hold free back to the system, where the C library can (it
// keeps what a program frees for the next allocation). Takes a few milliseconds on a heap
// of some hundred megabytes, holding each heap's lock meanwhile: call it when the program
// is quiet.
void give_back_free_memory();

}  // namespace kithward_lib::platform::process
