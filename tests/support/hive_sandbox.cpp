/*
 * Builds the sandbox as an in-memory hive below SANDBOX and writes it to path in one step. Each
 * line's key is made on the way; V lines add a value and L lines point the key at a sandbox key.
 */
#include "hive_sandbox.h"

#include "../hive/hivewrite.h"

std::string writeSandboxHive(const State &state, const std::string &path)
{
    hivewrite::Hive h;
    hivewrite::Key *sandbox = hivewrite::keyAt(h.root, SANDBOX);
    for (const std::string &line : state) {
        hivewrite::Key *k = hivewrite::keyAt(*sandbox, stateField(line, 0));
        if (!k) return "a path that is not UTF-8: " + line;
        if (line[0] == 'V') {
            hivewrite::Value v;
            v.name = stateField(line, 1);
            v.data = hivewrite::utf16le(stateData(stateField(line, 2)), true);
            k->values.push_back(v);
        } else if (line[0] == 'L') {
            k->linkTarget = "\\Registry\\Machine\\" SANDBOX "\\" + stateField(line, 1);
        }
    }
    std::string err = hivewrite::writeHiveFile(h, path);
    return err.empty() ? "" : "the fixture writer: " + err;
}
