#include "oracle.h"

#include <stdio.h>
#include <stdlib.h>

namespace {

// A place in one message: which message, where in its format, and for %d whether a sign or digits
// were read already (0 none, 1 sign, 2 digits).
struct Place {
    size_t msg, pos;
    int num;
};

struct Matcher {
    const Messages &messages;
    std::vector<Place> places;
    std::vector<unsigned> seen;
    unsigned stamp = 0;
    bool ended = false;  // some message ended at the current character

    explicit Matcher(const Messages &m) : messages(m) {}

    size_t slot(const Place &p) const { return (p.msg * 512 + p.pos) * 3 + (size_t)p.num; }

    // Adds a place together with the places that follow it without reading a character.
    void add(const Place &p)
    {
        size_t s = slot(p);
        if (s >= seen.size()) seen.resize(s + 1, 0);
        if (seen[s] == stamp) return;
        seen[s] = stamp;
        const char *f = messages[p.msg];
        if (!f[p.pos]) {
            ended = true;
            return;
        }
        places.push_back(p);
        if (f[p.pos] == '%' && (f[p.pos + 1] == 's' || (f[p.pos + 1] == 'd' && p.num == 2)))
            add(Place{p.msg, p.pos + 2, 0});
    }

    void startAll()
    {
        for (size_t m = 0; m < messages.size(); m++) add(Place{m, 0, 0});
    }

    bool run(const std::string &out)
    {
        stamp++;
        startAll();
        for (char c : out) {
            std::vector<Place> now;
            now.swap(places);
            stamp++;
            ended = false;
            for (const Place &p : now) {
                const char *f = messages[p.msg] + p.pos;
                bool digit = c >= '0' && c <= '9';
                if (f[0] == '%' && f[1] == 's') {
                    add(p);
                } else if (f[0] == '%' && f[1] == 'd') {
                    if (digit) add(Place{p.msg, p.pos, 2});
                    else if (c == '-' && p.num == 0) add(Place{p.msg, p.pos, 1});
                } else if (f[0] == c) {
                    add(Place{p.msg, p.pos + 1, 0});
                }
            }
            if (ended) startAll();
            if (places.empty()) return false;
        }
        return out.empty() || ended;
    }
};

} // namespace

bool madeOf(const std::string &output, const Messages &messages)
{
    for (const char *m : messages)
        if (!*m) return false;  // an empty message would match nothing and loop for ever
    return Matcher(messages).run(output);
}

void finding(const std::string &what, const std::string &output)
{
    fprintf(stderr, "FINDING: %s\n--- output ---\n%s\n--- end ---\n", what.c_str(), output.c_str());
    abort();
}
