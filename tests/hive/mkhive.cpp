// mkhive: writes a hive file holding exactly the tree a test needs, described in a short text.
//
//   mkhive OUT.hive [DESCRIPTION-FILE]     (the description is read from standard input without one)
//
// One item a line; key paths are below the hive's root key, parts joined by backslashes, and the keys
// on the way are made as needed. Empty lines and lines starting with # are skipped.
//   K path                              a key
//   V path|name|text                    a string value (REG_SZ)
//   D path|name|number                  a 32-bit number value (REG_DWORD)
//   G path|fanout|depth|values          a generated subtree: path, with fanout subkeys k0, k1, ... on
//                                       each of depth levels below it, and the given number of string
//                                       values v0, v1, ... in every key of it
// Wide keys are written directly rather than through hivex's one-child-at-a-time insertion, whose file
// grows with the square of the number of subkeys.
#include "../../platform/hiveimage.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

static std::string utf16z(const std::string &s)
{
    std::string out;
    for (char c : s) {
        out += c;
        out += '\0';
    }
    return out + std::string(2, '\0');
}

static HiveKey *keyAt(HiveKey &root, const std::string &path)
{
    HiveKey *k = &root;
    size_t start = 0;
    while (start < path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string::npos) end = path.size();
        std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        HiveKey *next = nullptr;
        for (HiveKey &s : k->subkeys)
            if (strcasecmp(s.name.c_str(), part.c_str()) == 0) next = &s;
        if (!next) {
            k->subkeys.push_back(HiveKey{part, {}, {}});
            next = &k->subkeys.back();
        }
        k = next;
    }
    return k;
}

static void generate(HiveKey &k, int fanout, int depth, int values)
{
    for (int i = 0; i < values; i++) {
        std::string name = "v" + std::to_string(i);
        k.values.push_back(HiveValue{name, 1, utf16z("value " + name + " of " + k.name)});
    }
    if (depth == 0) return;
    k.subkeys.reserve(fanout);
    for (int i = 0; i < fanout; i++) {
        k.subkeys.push_back(HiveKey{"k" + std::to_string(i), {}, {}});
        generate(k.subkeys.back(), fanout, depth - 1, values);
    }
}

static std::vector<std::string> fields(const std::string &text)
{
    std::vector<std::string> out;
    std::stringstream ss(text);
    std::string f;
    while (std::getline(ss, f, '|')) out.push_back(f);
    if (!text.empty() && text.back() == '|') out.push_back("");
    return out;
}

// Reads the description into root; returns "" or the first line that can't be understood.
static std::string describe(std::istream &in, HiveKey &root)
{
    std::string line;
    for (int n = 1; std::getline(in, line); n++) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        std::vector<std::string> f = fields(line.size() > 2 ? line.substr(2) : "");
        char kind = line[0];
        bool ok = line.size() > 2 && line[1] == ' ';
        if (ok && kind == 'K' && f.size() == 1) {
            keyAt(root, f[0]);
        } else if (ok && kind == 'V' && f.size() == 3) {
            keyAt(root, f[0])->values.push_back(HiveValue{f[1], 1, utf16z(f[2])});
        } else if (ok && kind == 'D' && f.size() == 3) {
            unsigned long v = strtoul(f[2].c_str(), nullptr, 0);
            std::string data;
            for (int i = 0; i < 4; i++) data += (char)(v >> (8 * i));
            keyAt(root, f[0])->values.push_back(HiveValue{f[1], 4, data});
        } else if (ok && kind == 'G' && f.size() == 4) {
            int fanout = atoi(f[1].c_str()), depth = atoi(f[2].c_str()), values = atoi(f[3].c_str());
            if (fanout < 0 || depth < 0 || values < 0) return "line " + std::to_string(n) + ": " + line;
            generate(*keyAt(root, f[0]), fanout, depth, values);
        } else {
            return "line " + std::to_string(n) + ": " + line;
        }
    }
    return "";
}

int main(int argc, char **argv)
{
    if (argc < 2 || argc > 3) {
        fprintf(stderr, "usage: mkhive OUT.hive [DESCRIPTION-FILE]\n");
        return 2;
    }
    HiveKey root{"ROOT", {}, {}};
    std::string err;
    if (argc == 3) {
        std::ifstream in(argv[2]);
        if (!in) {
            fprintf(stderr, "mkhive: cannot read %s\n", argv[2]);
            return 1;
        }
        err = describe(in, root);
    } else {
        err = describe(std::cin, root);
    }
    std::string image;
    if (err.empty()) err = hiveImage(root, image);
    if (!err.empty()) {
        fprintf(stderr, "mkhive: %s\n", err.c_str());
        return 1;
    }
    FILE *out = fopen(argv[1], "wb");
    if (!out || fwrite(image.data(), 1, image.size(), out) != image.size() || fclose(out) != 0) {
        fprintf(stderr, "mkhive: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
