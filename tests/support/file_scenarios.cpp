/*
 * Plays a shared scenario over a registry kept in one file. seedFile writes the sandbox file and
 * binds HKEY_LOCAL_MACHINE to it. runOnFile runs the request as the native executable or in a
 * forked child, checks how the file changed, and loads the bindings again so checkScenario reads
 * the result from disk. Both take the registry and path from file-level variables that
 * checkScenarioOnFile sets first.
 */
#include "file_scenarios.h"

#include "../../regremove/regremove.h"
#include "capture.h"
#include "hive_test_util.h"

#include <stdio.h>
#include <sys/stat.h>

namespace {

const FileRegistry *reg;
std::string filePath;

std::string bindings() { return "HKEY_LOCAL_MACHINE=" + filePath; }

std::string seedFile(const State &state)
{
    reg->discard();
    std::string err = reg->writeSandbox(state, filePath);
    if (!err.empty()) return err;
    char msg[256];
    return reg->configure(bindings().c_str(), msg, sizeof msg) == 0 ? "" : msg;
}

int runStringForm(void *scenario)
{
    int code = cmdLineMain(static_cast<const Scenario *>(scenario)->args);
    fflush(stdout);
    // A failing end-of-run write ends the child with 2, whatever the tool returned.
    return reg->commit() != 0 ? 2 : code;
}

RunResult runOnFile(const Scenario &sc)
{
    RunResult r{0, "", ""};
    reg->commit();
    struct stat before, after;
    stat(filePath.c_str(), &before);
    ChildResult c;
    if (sc.vector) {
        std::vector<std::string> env = {"REGREMOVE_HIVES=" + bindings()};
        if (sc.env) env.push_back(sc.env);
        c = runTool(reg->exe, vectorArgs(sc), env);
    } else {
        c = runInChild(runStringForm, const_cast<Scenario *>(&sc));
    }
    r.exitCode = c.exitCode;
    r.output = c.output;
    if (!c.error.empty()) r.error += "standard error: " + c.error + "\n";
    stat(filePath.c_str(), &after);
    // Only a write that replaces the file shows as a new inode.
    bool rewritten = before.st_ino != after.st_ino;
    if (r.exitCode == 1 && rewritten) r.error += "a refused request rewrote the file\n";
    if (sc.gone[0] == '\0' && rewritten) r.error += "a run that changed nothing rewrote the file\n";
    // This process still holds the file as seeded; the run's result is read from the file.
    char err[256];
    reg->configure(bindings().c_str(), err, sizeof err);
    return r;
}

}  // namespace

std::string checkScenarioOnFile(const Scenario &sc, const FileRegistry &registry)
{
    TempDir dir;
    reg = &registry;
    filePath = dir.path + "/" + registry.fileName;
    std::string err = checkScenario(sc, runOnFile, seedFile);
    // The registry lets go of the file before dir's destructor removes the folder.
    registry.discard();
    return err;
}
