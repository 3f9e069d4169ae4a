// How deep a JSON text from outside nests, told before a parser sees it: the
// bodies and payloads this program takes are flat objects, and what nests
// deeper costs a parser its stack (one level a call) or, in Qt 5's parser,
// memory (an array or object that a repeated key replaces is never freed).
#ifndef CORVALIN_TOOLS_WEB_JSONNESTING_H
#define CORVALIN_TOOLS_WEB_JSONNESTING_H

#include <cstddef>
#include <string>

namespace Web {

// Whether the text opens no more than depth arrays and objects inside one
// another (brackets within strings do not count).
inline bool nestingWithin(const char *json, size_t size, int depth)
{
    int open = 0;
    bool inString = false;
    for (size_t i = 0; i < size; ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            if (++open > depth)
                return false;
        } else if ((c == ']' || c == '}') && open > 0) {
            --open;
        }
    }
    return true;
}

inline bool nestingWithin(const std::string &json, int depth)
{
    return nestingWithin(json.data(), json.size(), depth);
}

} // namespace Web

#endif
