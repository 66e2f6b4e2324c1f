/*
 * Starts a tool in a forked child with its standard output and error sent to two files in a fresh
 * temporary folder, waits for it, and returns its exit status, ending signal and both outputs.
 * RunTool prepares everything the child needs, the paths and the argv array, before forking, so
 * StartChild only makes system calls between fork and exec. The folder is removed once both files
 * are read, and also when fork fails. Shell builds on RunTool to run a script through /bin/sh.
 */
#include "ToolRun.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace tooltest {

namespace {

// Reads the whole file in binary mode, so the tool's output comes back byte for byte.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// In the child: everything before exec, with only async-signal-safe calls. Exits 127 on failure.
[[noreturn]] void StartChild(char* const* argv, const char* outPath, const char* errPath, const RunOptions& options) {
    const int out = ::open(outPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // dup2 makes the two files the child's standard output and error; the originals are closed
    // next because the duplicates keep the files open.
    if (out < 0 || err < 0 || ::dup2(out, STDOUT_FILENO) < 0 || ::dup2(err, STDERR_FILENO) < 0) ::_exit(127);
    ::close(out);
    ::close(err);
    // The default action, so that a file-size kill is a kill and not an EFBIG.
    ::signal(SIGXFSZ, SIG_DFL);
    if (options.fileSizeLimit) {
        // The soft and the hard limit both take the given size.
        const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(127);
    }
    if (options.workingFolder && ::chdir(options.workingFolder->c_str()) != 0) ::_exit(127);
    // Groups are dropped and set before setuid, because once the process is no longer root,
    // setgroups and setgid would fail.
    if (options.group && (::setgroups(0, nullptr) != 0 || ::setgid(*options.group) != 0)) ::_exit(127);
    if (options.user && ::setuid(*options.user) != 0) ::_exit(127);
    ::execve(argv[0], argv, environ);
    ::_exit(127);
}

}  // namespace

ToolRun RunTool(const std::filesystem::path& executable, const std::vector<std::string>& args,
                const RunOptions& options) {
    // mkdtemp replaces the trailing XXXXXX in place, so the template has to be a writable array
    // and not a literal pointer.
    char folderTemplate[] = "/tmp/mavrek-toolrun-XXXXXX";
    if (!::mkdtemp(folderTemplate)) throw std::runtime_error("mkdtemp failed");
    const std::filesystem::path folder = folderTemplate;
    const std::string outPath = (folder / "out").string();
    const std::string errPath = (folder / "err").string();

    // argv is built before fork so the child never allocates; argv[0] is the executable's own
    // path, and the list ends with the nullptr that execve requires.
    std::vector<std::string> argvStrings;
    argvStrings.push_back(executable.string());
    argvStrings.insert(argvStrings.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings) argv.push_back(s.data());
    argv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid < 0) {
        std::filesystem::remove_all(folder);
        throw std::runtime_error("cannot start " + executable.string());
    }
    // StartChild never returns, so only the parent goes on past this line.
    if (pid == 0) StartChild(argv.data(), outPath.c_str(), errPath.c_str(), options);

    int wstatus = 0;
    // Retries until waitpid reports the child, for instance after an interruption by a signal.
    while (::waitpid(pid, &wstatus, 0) < 0) {
    }

    ToolRun run;
    // A tool that exits with 3 gives status 3 and signal 0; one killed by SIGXFSZ gives status -1
    // and that signal.
    run.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    run.signal = WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0;
    run.out = Slurp(outPath);
    run.err = Slurp(errPath);
    std::filesystem::remove_all(folder);
    // 127 is the code StartChild uses for every failure before or at exec, so that status becomes
    // an exception, thrown after the folder is gone.
    if (run.status == 127) throw std::runtime_error("could not start " + executable.string() + " as asked");
    return run;
}

ToolRun Shell(const std::string& script, const std::vector<std::string>& args) {
    // With sh -c, the word after the script becomes $0, so the caller's args arrive as $1, $2 and
    // so on; {"a.tar"} runs sh -c script sh a.tar.
    std::vector<std::string> all = {"-c", script, "sh"};
    all.insert(all.end(), args.begin(), args.end());
    return RunTool("/bin/sh", all);
}

}  // namespace tooltest
