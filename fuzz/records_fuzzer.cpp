// The compositor's answers: any bytes decode to a list or to nothing,
// without a crash, and what decodes says the same thing in every form the
// decoding rules accept. The records decoded from an answer are written
// back as JSON objects in the older shape (ids), as arrays, in Hyprland
// 0.57's shape (addresses and types, numbered workspaces without their id,
// some without a type, a special workspace among them) with members of no
// interest around them, and with every non-ASCII character escaped; each
// form must give the same records again. A repeated field, a missing field,
// a workspace named neither by id nor by address, an id out of range or a
// type that is not a string must empty the whole answer; an address that is
// no number as the compositor writes one must only leave that workspace
// without a number.
//
// The decoding walks the answer without building a document, so a second,
// validating reader (simdjson's document parser) judges the same bytes: an
// answer it refuses as JSON must decode to nothing.
//
// Input: the answer's bytes, given to both the monitors and the workspaces
// decoding.

#include <simdjson.h>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.hpp"
#include "compositor/records.hpp"
#include "fuzz_support.hpp"

using namespace tarsel;
using compositor::Monitor;
using compositor::Workspace;
using fuzz::check;

namespace {

enum class Escaping { plain, all_non_ascii };

void append_escaped_unit(std::string& out, unsigned unit) {
    char escaped[7];
    std::snprintf(escaped, sizeof escaped, "\\u%04x", unit);
    out += escaped;
}

// A JSON string for a valid UTF-8 text.
std::string json_string(std::string_view text, Escaping escaping) {
    std::string out = "\"";
    while (!text.empty()) {
        const text::Utf8Step step = text::decode_utf8_step(text);
        check(step.valid, "a decoded text is not valid UTF-8");
        const char32_t c = step.code_point;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            append_escaped_unit(out, c);
        } else if (c >= 0x80 && escaping == Escaping::all_non_ascii) {
            if (c >= 0x10000) {
                // A surrogate pair, as JSON writes characters beyond the BMP.
                append_escaped_unit(out, 0xD800 + ((c - 0x10000) >> 10));
                append_escaped_unit(out, 0xDC00 + ((c - 0x10000) & 0x3FF));
            } else {
                append_escaped_unit(out, c);
            }
        } else {
            out.append(text.substr(0, step.length));
        }
        text.remove_prefix(step.length);
    }
    return out + "\"";
}

enum class Form { objects, arrays, objects_with_others };

// A member of no interest, of a different shape each time.
std::string other_member(std::size_t i) {
    static const char* const values[] = {
        R"("x")", "null", "true", "-0.5e3", R"({"id":"no","name":[1,{"monitor":null}]})", R"([[],{}])",
    };
    return "\"other" + std::to_string(i) + "\":" + values[i % std::size(values)];
}

// The shortest text that reads back as the same double. Always with an
// exponent: a large whole number written out in digits would be an integer
// beyond 64 bits, which the reader refuses.
std::string number_text(double number) {
    char text[32];
    const auto written = std::to_chars(std::begin(text), std::end(text), number, std::chars_format::scientific);
    return std::string(text, written.ptr);
}

// The members of the 0.57 shape that give a workspace the number `id`: a
// positive one is its address, without the id, and every other record
// leaves out its type; an id no numbered workspace has is kept beside an
// address that is no number.
std::string numbering_0_57(std::int32_t id, std::size_t i) {
    if (id <= 0) return R"("address":"special:x","id":)" + std::to_string(id) + R"(,"type":"special")";
    return R"("address":")" + std::to_string(id) + '"' + (i % 2 == 0 ? R"(,"type":"normal")" : "");
}

// A monitor's active workspace: its id in the older shape, or in 0.57's
// an address and a type (a workspace without a number is a named one).
std::string active_workspace(const compositor::ActiveWorkspace& active, Form form, std::size_t i) {
    if (!active.id) return R"({"address":"name:web",)" + other_member(i) + R"(,"type":"normal","name":"web"})";
    const std::string id = std::to_string(*active.id);
    if (form == Form::arrays) return "[" + id + "]";
    if (form == Form::objects) return R"({"id":)" + id + "}";
    return "{" + other_member(i) + "," + numbering_0_57(*active.id, i) + "}";
}

// The records as array elements, separated by commas.
std::string items(const std::vector<Monitor>& monitors, Form form, Escaping escaping) {
    std::string out;
    for (std::size_t i = 0; i < monitors.size(); ++i) {
        const Monitor& m = monitors[i];
        if (i > 0) out += ",\n";
        const std::string name = json_string(m.name, escaping);
        const std::string active = active_workspace(m.activeWorkspace, form, i);
        const std::string scale = m.scale ? number_text(*m.scale) : "null";
        const std::string width = m.width ? std::to_string(*m.width) : "null";
        const std::string height = m.height ? std::to_string(*m.height) : "null";
        if (form == Form::arrays) {
            // The optional fields end the array where the last one given
            // ends; one left out before it is written as null, which is none.
            std::string optional;
            if (m.height) optional = "," + height;
            if (m.width || !optional.empty()) optional = "," + width + optional;
            if (m.scale || !optional.empty()) optional = "," + scale + optional;
            out += "[" + name + "," + active + optional + "]";
        } else if (form == Form::objects) {
            out += R"({"name":)" + name + R"(,"activeWorkspace":)" + active + (m.scale ? R"(,"scale":)" + scale : "") +
                   (m.width ? R"(,"width":)" + width : "") + (m.height ? R"(,"height":)" + height : "") + "}";
        } else {
            // Every member written, as the compositor does, a missing one
            // as a value that is none.
            out += "{" + other_member(i) + R"(,"width":)" + width + R"(,"height":)" + height +
                   R"(,"activeWorkspace":)" + active + "," + other_member(i + 2) +
                   R"(,"specialWorkspace":{"address":"special:magic","type":"special","name":"special:magic"})" +
                   R"(,"scale":)" + (m.scale ? scale : R"("none")") + R"(,"name":)" + name + "}";
        }
    }
    return out;
}

std::string items(const std::vector<Workspace>& workspaces, Form form, Escaping escaping) {
    std::string out;
    for (std::size_t i = 0; i < workspaces.size(); ++i) {
        const Workspace& w = workspaces[i];
        if (i > 0) out += ",";
        const std::string id = std::to_string(w.id);
        const std::string name = json_string(w.name, escaping);
        const std::string monitor = json_string(w.monitor, escaping);
        if (form == Form::arrays) {
            out += "[" + id + "," + name + "," + monitor + "]";
        } else if (form == Form::objects) {
            out += R"({"id":)" + id + R"(,"name":)" + name + R"(,"monitor":)" + monitor + "}";
        } else {
            // Hyprland 0.57's shape, a numbered workspace without its id,
            // and a special and a named workspace before it, which have no
            // number and are left out.
            out += R"({"address":"special:magic","type":"special","name":"special:magic","monitor":)" + monitor + "},";
            out += R"({"address":"04","type":"normal","name":"04","monitor":)" + monitor + "},";
            out += "{" + other_member(i) + R"(,"monitor":)" + monitor + "," + numbering_0_57(w.id, i) +
                   R"(,"lastwindowtitle":)" + name + R"(,"name":)" + name + "," + other_member(i + 3) + "}";
        }
    }
    return out;
}

template <typename Record>
std::string encode(const std::vector<Record>& records, Form form, Escaping escaping) {
    return " [\n" + items(records, form, escaping) + "] \t\r\n";
}

// An answer whose first record is `first`, the others those given.
template <typename Record>
std::string answer_with_first(const std::string& first, const std::vector<Record>& others) {
    const std::string rest = items(others, Form::objects, Escaping::plain);
    return "[" + first + (rest.empty() ? "" : "," + rest) + "]";
}

template <typename Record, typename Decode>
void check_forms(const std::vector<Record>& records, Decode decode, const char* kind) {
    const std::string what = std::string(kind) + ": ";
    for (const Form form : {Form::objects, Form::arrays, Form::objects_with_others}) {
        for (const Escaping escaping : {Escaping::plain, Escaping::all_non_ascii}) {
            const std::string json = encode(records, form, escaping);
            if (decode(json) != records)
                fuzz::fail(what + "decoded records written back as " + fuzz::quoted(json) + " decode differently");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view answer(reinterpret_cast<const char*>(data), size);

    const std::vector<Monitor> monitors = compositor::decode_monitors(answer);
    const std::vector<Workspace> workspaces = compositor::decode_workspaces(answer);

    if (!monitors.empty() || !workspaces.empty()) {
        // Invalid UTF-8 is repaired before the answer is read, so the
        // validating reader gets the repaired text too.
        static simdjson::dom::parser validating;
        simdjson::dom::element root;
        check(validating.parse(text::decode_lossy(answer)).get(root) == simdjson::SUCCESS,
              "records decoded from an answer that is not well-formed JSON");
    }

    // Whitespace after the array changes nothing, and neither does any
    // whitespace in front of it.
    const std::string padded = " \t\n" + std::string(answer) + "\r\n \t";
    check(compositor::decode_monitors(padded) == monitors, "monitors: surrounding whitespace changed the result");
    check(compositor::decode_workspaces(padded) == workspaces, "workspaces: surrounding whitespace changed the result");
    // Nothing but whitespace may follow the array.
    const std::string trailing = std::string(answer) + "x";
    check(compositor::decode_monitors(trailing).empty(), "monitors: text after the answer was accepted");
    check(compositor::decode_workspaces(trailing).empty(), "workspaces: text after the answer was accepted");

    check_forms(monitors, compositor::decode_monitors, "monitors");
    check_forms(workspaces, compositor::decode_workspaces, "workspaces");

    if (!monitors.empty()) {
        // One record with a repeated field, a missing one, or an id out of
        // range spoils the whole answer.
        const std::vector<Monitor> rest(monitors.begin() + 1, monitors.end());
        const std::string name = json_string(monitors[0].name, Escaping::plain);
        check(compositor::decode_monitors(
                  answer_with_first(R"({"name":)" + name + R"(,"name":)" + name + R"(,"activeWorkspace":{"id":1}})",
                                    rest))
                  .empty(),
              "monitors: a repeated name was accepted");
        check(compositor::decode_monitors(answer_with_first(R"({"name":)" + name + "}", rest)).empty(),
              "monitors: a missing activeWorkspace was accepted");
        check(compositor::decode_monitors(
                  answer_with_first(R"({"name":)" + name + R"(,"activeWorkspace":{"id":2147483648}})", rest))
                  .empty(),
              "monitors: an id above the 32-bit range was accepted");
        check(compositor::decode_monitors(
                  answer_with_first(R"({"name":)" + name + R"(,"activeWorkspace":{"type":"normal","name":"1"}})", rest))
                  .empty(),
              "monitors: an active workspace without id or address was accepted");
        check(compositor::decode_monitors(
                  answer_with_first(R"({"name":)" + name + R"(,"activeWorkspace":{"address":"1","type":1}})", rest))
                  .empty(),
              "monitors: an active workspace whose type is not a string was accepted");
        std::vector<Monitor> without_number{Monitor{monitors[0].name, {}}};
        without_number.insert(without_number.end(), rest.begin(), rest.end());
        check(compositor::decode_monitors(answer_with_first(
                  R"({"name":)" + name + R"(,"activeWorkspace":{"address":"0)" +
                      std::to_string(monitors[0].activeWorkspace.id.value_or(1)) + R"(","type":"normal"}})",
                  rest)) == without_number,
              "monitors: an active workspace without id whose address is no number did not decode without one");
    }
    if (!workspaces.empty()) {
        const Workspace& w = workspaces[0];
        const std::vector<Workspace> rest(workspaces.begin() + 1, workspaces.end());
        const std::string name = json_string(w.name, Escaping::plain);
        const std::string monitor = json_string(w.monitor, Escaping::plain);
        const std::string id = std::to_string(w.id);
        check(compositor::decode_workspaces(answer_with_first("[" + id + "," + name + "]", rest)).empty(),
              "workspaces: a two-element array was accepted");
        check(compositor::decode_workspaces(answer_with_first(R"({"id":)" + id + R"(,"name":)" + name +
                                                                  R"(,"monitor":)" + monitor + R"(,"id":)" + id + "}",
                                                              rest))
                  .empty(),
              "workspaces: a repeated id was accepted");
        check(compositor::decode_workspaces(
                  answer_with_first(R"({"id":-2147483649,"name":)" + name + R"(,"monitor":)" + monitor + "}", rest))
                  .empty(),
              "workspaces: an id below the 32-bit range was accepted");
        check(compositor::decode_workspaces(
                  answer_with_first(R"({"id":)" + id + R"(.0,"name":)" + name + R"(,"monitor":)" + monitor + "}", rest))
                  .empty(),
              "workspaces: an id with a fraction was accepted");
        check(compositor::decode_workspaces(
                  answer_with_first(R"({"type":"normal","name":)" + name + R"(,"monitor":)" + monitor + "}", rest))
                  .empty(),
              "workspaces: a workspace without id or address was accepted");
        check(
            compositor::decode_workspaces(answer_with_first(R"({"address":")" + id + R"(","type":["normal"],"name":)" +
                                                                name + R"(,"monitor":)" + monitor + "}",
                                                            rest))
                .empty(),
            "workspaces: a workspace whose type is not a string was accepted");
        check(compositor::decode_workspaces(answer_with_first(
                  R"({"address":")" + id + R"(0x","type":"normal","name":)" + name + R"(,"monitor":)" + monitor + "}",
                  rest)) == rest,
              "workspaces: a workspace without id whose address is no number was not left out");
    }
    return 0;
}
