/*
 * Runs the built binary once to its end and collects its wait status and both output streams
 * through files in a temporary directory. The argument and environment vectors are built first,
 * then handed to posix_spawn with file actions that redirect descriptors 0 to 2. Because the
 * output goes to files and not to pipes, the child can write any amount while nobody reads, so
 * waiting first and reading afterwards cannot deadlock.
 */
#include "support/program_run.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>

#include "support/temp_dir.hpp"

extern char** environ;

namespace tarsel::testing {

ProgramRun run_program(const std::vector<std::string>& arguments,
                       const std::vector<std::pair<std::string, std::optional<std::string>>>& environment) {
    TempDir dir;
    const std::string output_file = (dir / "stdout").string();
    const std::string error_file = (dir / "stderr").string();

    std::vector<std::string> argv_text{"tarsel"};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer into argv_text, which must neither grow nor go away before the spawn.
    for (std::string& argument : argv_text) argv.push_back(argument.data());
    argv.push_back(nullptr);

    // The map holds one value per name, so an override replaces the inherited one: LANG=C with
    // {"LANG", "x"} on top leaves just LANG=x.
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const char* equals = std::strchr(*entry, '=');
        if (equals != nullptr) variables[std::string(static_cast<const char*>(*entry), equals)] = equals + 1;
    }
    for (const auto& [name, value] : environment) {
        if (value)
            variables[name] = *value;
        else
            variables.erase(name);
    }
    std::vector<std::string> envp_text;
    for (const auto& [name, value] : variables) envp_text.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : envp_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, output_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = -1;
    const int started = posix_spawn(&pid, TARSEL_BINARY, &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    ProgramRun run;
    // posix_spawn returns its error number; status_word then keeps its -1.
    if (started != 0) return run;
    ::waitpid(pid, &run.status_word, 0);
    run.standard_output = read_file(dir / "stdout");
    run.standard_error = read_file(dir / "stderr");
    return run;
}

}  // namespace tarsel::testing
