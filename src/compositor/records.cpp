#include "compositor/records.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace tarsel::compositor {

namespace {

namespace ondemand = simdjson::ondemand;
using ondemand::json_type;

// An answer is walked value by value with simdjson's On-Demand reader, and
// only the fields the bar uses are stored. The walk still takes every value,
// the skipped ones included, so that a malformed one anywhere refuses the
// whole answer; none is left for the reader to step over, which it does by
// counting brackets alone.
//
// Before the walk, the reader has checked that every string is closed and
// holds valid UTF-8 and no control character. What it leaves to the walk in
// a string is its escapes, and most answers hold none: then no key needs
// decoding before it is compared, and no skipped string needs decoding.
struct Walk {
    bool has_escapes;
};

// Deepest nesting of a member the bar skips: the compositor's answers hold
// nothing deeper than two levels. A deeper one is refused like a malformed
// one, which also bounds the recursion below.
constexpr std::size_t skipped_depth_limit = 64;

// One field of a record: its JSON key, as the compositor spells it, and how
// its value is stored. The order of a record's fields is the order of its
// array form, which may end before the fields a record may go without when
// only such fields follow.
template <typename Record>
struct Field {
    std::string_view key;
    bool (*decode)(ondemand::value value, const Walk& walk, Record& record);
    bool required = true;
};

// Sets `found` to the field a member's key names, or to fields.end() for
// any other key. A key is decoded first when the answer holds escapes, which
// also checks them: false when they are malformed.
template <typename Record, std::size_t FieldCount>
bool find_field(ondemand::field& member, const Walk& walk, const std::array<Field<Record>, FieldCount>& fields,
                typename std::array<Field<Record>, FieldCount>::const_iterator& found) {
    if (!walk.has_escapes) {
        // The field names hold no quote, so the raw key equals one exactly
        // when its bytes match and its closing quote follows.
        found = std::ranges::find_if(
            fields, [&](const Field<Record>& field) { return member.key().unsafe_is_equal(field.key); });
        return true;
    }
    std::string_view key;
    if (member.unescaped_key().get(key) != simdjson::SUCCESS) return false;
    found = std::ranges::find(fields, key, &Field<Record>::key);
    return true;
}

// Whether `value`, which the bar does not read, is well-formed JSON.
bool check_value(ondemand::value value, const Walk& walk, std::size_t depth) {
    json_type type;
    if (depth > skipped_depth_limit || value.type().get(type) != simdjson::SUCCESS) return false;
    switch (type) {
        case json_type::array: {
            ondemand::array items;
            if (value.get_array().get(items) != simdjson::SUCCESS) return false;
            for (auto item : items) {
                ondemand::value element;
                if (item.get(element) != simdjson::SUCCESS || !check_value(element, walk, depth + 1)) return false;
            }
            return true;
        }
        case json_type::object: {
            ondemand::object object;
            if (value.get_object().get(object) != simdjson::SUCCESS) return false;
            for (auto member : object) {
                ondemand::field field;
                std::string_view key;
                if (std::move(member).get(field) != simdjson::SUCCESS ||
                    (walk.has_escapes && field.unescaped_key().get(key) != simdjson::SUCCESS) ||
                    !check_value(field.value(), walk, depth + 1))
                    return false;
            }
            return true;
        }
        case json_type::number: {
            ondemand::number number;
            return value.get_number().get(number) == simdjson::SUCCESS;
        }
        case json_type::string: {
            // Only its escapes can still be wrong. A string without any is
            // taken as it stands: left behind, it would be stepped over,
            // and a stray colon after it would go unnoticed.
            if (!walk.has_escapes) {
                ondemand::raw_json_string raw;
                return value.get_raw_json_string().get(raw) == simdjson::SUCCESS;
            }
            std::string_view text;
            return value.get_string().get(text) == simdjson::SUCCESS;
        }
        case json_type::boolean: {
            bool truth = false;
            return value.get_bool().get(truth) == simdjson::SUCCESS;
        }
        case json_type::null: {
            bool null = false;
            return value.is_null().get(null) == simdjson::SUCCESS && null;
        }
    }
    return false;
}

bool decode_integer(ondemand::value value, std::int32_t& out) {
    // The reader takes only a number written without fraction or exponent
    // as an integer: 1.0 and 1e2 fail here, as does a leading zero.
    std::int64_t number = 0;
    if (value.get_int64().get(number) != simdjson::SUCCESS) return false;
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(number);
    return true;
}

bool decode_text(ondemand::value value, std::string& out) {
    std::string_view text;
    if (value.get_string().get(text) != simdjson::SUCCESS) return false;
    out = text;
    return true;
}

// A numbered workspace's number as the compositor writes it in decimal:
// from 1 up, with no sign, leading zero or blank, within an int32. Any other
// text is no number.
std::optional<std::int32_t> workspace_number(std::string_view text) {
    if (text.empty() || text.front() < '1' || text.front() > '9') return std::nullopt;
    std::int32_t number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// What a workspace record says of the workspace's number, member by member
// (see records.hpp for the two shapes): settled once the whole record has
// been read, as its members may come in any order.
struct Numbering {
    std::optional<std::int32_t> id;
    bool has_address = false;
    // The address read as a workspace's number, when it is one.
    std::optional<std::int32_t> address_number;
    bool special = false;

    // The workspace's number, or nullopt for one that has none; false
    // refuses the record.
    bool settle(std::optional<std::int32_t>& number) const {
        if (id) {
            number = id;
            return true;
        }
        // The older shape has no address and needs the id.
        if (!has_address) return false;
        // A special workspace's address may be any text, a number included.
        number = special ? std::nullopt : address_number;
        return true;
    }
};

bool decode_id(ondemand::value value, Numbering& numbering) {
    std::int32_t id = 0;
    if (!decode_integer(value, id)) return false;
    numbering.id = id;
    return true;
}

// How the compositor writes a named or special workspace's address is not
// settled: any string is taken, and only read as a number.
bool decode_address(ondemand::value value, Numbering& numbering) {
    std::string_view address;
    if (value.get_string().get(address) != simdjson::SUCCESS) return false;
    numbering.has_address = true;
    numbering.address_number = workspace_number(address);
    return true;
}

// "normal" or "special" today. A type that a later release adds is no
// reason to refuse the answer: only "special" is told apart.
bool decode_type(ondemand::value value, Numbering& numbering) {
    std::string_view type;
    if (value.get_string().get(type) != simdjson::SUCCESS) return false;
    numbering.special = type == "special";
    return true;
}

// Whether an array form may end before `index`: only when every field from
// there on is one a record may go without.
template <typename Record, std::size_t FieldCount>
bool may_end_at(const std::array<Field<Record>, FieldCount>& fields, std::size_t index) {
    return std::all_of(fields.begin() + static_cast<std::ptrdiff_t>(index), fields.end(),
                       [](const Field<Record>& field) { return !field.required; });
}

// Decodes one record from an object (fields by key, others checked and
// skipped, each field exactly once) or from an array holding exactly its
// field values.
template <typename Record, std::size_t FieldCount>
bool decode_record(ondemand::value value, const Walk& walk, Record& record,
                   const std::array<Field<Record>, FieldCount>& fields) {
    json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type == json_type::array) {
        ondemand::array items;
        if (value.get_array().get(items) != simdjson::SUCCESS) return false;
        std::size_t index = 0;
        for (auto item : items) {
            ondemand::value element;
            if (index == FieldCount || item.get(element) != simdjson::SUCCESS ||
                !fields[index].decode(element, walk, record))
                return false;
            ++index;
        }
        return may_end_at(fields, index);
    }
    ondemand::object object;
    if (type != json_type::object || value.get_object().get(object) != simdjson::SUCCESS) return false;
    std::array<bool, FieldCount> seen{};
    for (auto member : object) {
        ondemand::field field;
        typename std::array<Field<Record>, FieldCount>::const_iterator known;
        if (std::move(member).get(field) != simdjson::SUCCESS || !find_field(field, walk, fields, known)) return false;
        if (known == fields.end()) {
            if (!check_value(field.value(), walk, 0)) return false;
            continue;
        }
        const auto index = static_cast<std::size_t>(known - fields.begin());
        if (seen[index] || !known->decode(field.value(), walk, record)) return false;
        seen[index] = true;
    }
    for (std::size_t index = 0; index < FieldCount; ++index) {
        if (!seen[index] && fields[index].required) return false;
    }
    return true;
}

// The workspace a monitor shows, as the monitor names it. The array form
// holds the id first, so that [id] stays a record of its own; the members
// of the 0.57 shape may follow it there. (The monitor's special workspace
// is not read: it is checked as JSON like any member the bar skips.)
const std::array<Field<Numbering>, 3> active_workspace_fields{{
    {"id", [](ondemand::value value, const Walk&, Numbering& record) { return decode_id(value, record); }, false},
    {"address", [](ondemand::value value, const Walk&, Numbering& record) { return decode_address(value, record); },
     false},
    {"type", [](ondemand::value value, const Walk&, Numbering& record) { return decode_type(value, record); }, false},
}};

// A scale that is not a number is taken as no scale, not as a malformed
// record: it only decides when a panel is started again, and refusing the
// answer for it would take every bar away.
bool decode_scale(ondemand::value value, const Walk& walk, std::optional<double>& out) {
    json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type != json_type::number) return check_value(value, walk, 0);
    // Read as any other number of the answer is, so that one the reader
    // cannot hold (an integer beyond 64 bits) is refused here as well.
    ondemand::number number;
    if (value.get_number().get(number) != simdjson::SUCCESS) return false;
    out = number.as_double();
    return true;
}

// A size is taken as the scale is: anything but a number is no size. A
// number that is no positive whole number within an int32 (no output is
// that) is no size either.
bool decode_size(ondemand::value value, const Walk& walk, std::optional<std::int32_t>& out) {
    json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return false;
    if (type != json_type::number) return check_value(value, walk, 0);
    ondemand::number number;
    if (value.get_number().get(number) != simdjson::SUCCESS) return false;
    if (number.is_int64() && number.get_int64() > 0 && number.get_int64() <= std::numeric_limits<std::int32_t>::max())
        out = static_cast<std::int32_t>(number.get_int64());
    return true;
}

const std::array<Field<Monitor>, 5> monitor_fields{{
    {"name", [](ondemand::value value, const Walk&, Monitor& record) { return decode_text(value, record.name); }},
    {"activeWorkspace",
     [](ondemand::value value, const Walk& walk, Monitor& record) {
         Numbering numbering;
         return decode_record(value, walk, numbering, active_workspace_fields) &&
                numbering.settle(record.activeWorkspace.id);
     }},
    {"scale",
     [](ondemand::value value, const Walk& walk, Monitor& record) { return decode_scale(value, walk, record.scale); },
     false},
    {"width",
     [](ondemand::value value, const Walk& walk, Monitor& record) { return decode_size(value, walk, record.width); },
     false},
    {"height",
     [](ondemand::value value, const Walk& walk, Monitor& record) { return decode_size(value, walk, record.height); },
     false},
}};

// A workspace record, before its number is settled.
struct WorkspaceRecord {
    Numbering numbering;
    Workspace workspace;
};

const std::array<Field<WorkspaceRecord>, 5> workspace_fields{{
    {"id",
     [](ondemand::value value, const Walk&, WorkspaceRecord& record) { return decode_id(value, record.numbering); },
     false},
    {"name", [](ondemand::value value, const Walk&,
                WorkspaceRecord& record) { return decode_text(value, record.workspace.name); }},
    {"monitor", [](ondemand::value value, const Walk&,
                   WorkspaceRecord& record) { return decode_text(value, record.workspace.monitor); }},
    {"address",
     [](ondemand::value value, const Walk&, WorkspaceRecord& record) {
         return decode_address(value, record.numbering);
     },
     false},
    {"type",
     [](ondemand::value value, const Walk&, WorkspaceRecord& record) { return decode_type(value, record.numbering); },
     false},
}};

// What one decoded record adds to the list: false refuses the answer.
bool keep(Monitor& record, std::vector<Monitor>& records) {
    records.push_back(std::move(record));
    return true;
}

bool keep(WorkspaceRecord& record, std::vector<Workspace>& records) {
    std::optional<std::int32_t> number;
    if (!record.numbering.settle(number)) return false;
    if (!number) return true;
    record.workspace.id = *number;
    records.push_back(std::move(record.workspace));
    return true;
}

// The walk keeps its own depth; the reader still allocates a slot per level
// it is told to allow, 1024 by default, and never uses them.
constexpr std::size_t reader_depth = 64;

// Whether the walk has come to the end of the answer: after its last value,
// the reader stands at the next token, and at the very end of the text when
// only whitespace is left ("[] []" or "[]x" stop short).
bool nothing_follows(ondemand::document& document, std::string_view json) {
    std::string_view walked;
    return document.raw_json().get(walked) == simdjson::SUCCESS &&
           walked.data() + walked.size() == json.data() + json.size();
}

// The reader may read up to SIMDJSON_PADDING bytes past the end of the
// text, whatever they hold. Room for them is made in the string's own
// storage, its text left as it is, so that the answer is read where it was
// received: no copy, and no second buffer for the caches to hold.
simdjson::padded_string_view padded_for_reading(std::string& answer) {
    if (answer.capacity() - answer.size() < simdjson::SIMDJSON_PADDING)
        answer.reserve(answer.size() + simdjson::SIMDJSON_PADDING);
    return simdjson::padded_string_view(answer);
}

// The records of an answer, or nullopt when it is not valid UTF-8 (the
// reader looks at the whole text for that before anything else).
template <typename Output, typename Record, std::size_t FieldCount>
std::optional<std::vector<Output>> read(ondemand::parser& parser, std::string& answer,
                                        const std::array<Field<Record>, FieldCount>& fields) {
    std::vector<Output> records;
    if (answer.empty()) return records;
    const simdjson::padded_string_view json = padded_for_reading(answer);
    if (json.size() > parser.capacity() && parser.allocate(json.size(), reader_depth) != simdjson::SUCCESS)
        return records;
    const Walk walk{json.find('\\') != std::string_view::npos};
    ondemand::document document;
    ondemand::array items;
    const simdjson::error_code read = parser.iterate(json).get(document);
    if (read == simdjson::UTF8_ERROR) return std::nullopt;
    if (read != simdjson::SUCCESS || document.get_array().get(items) != simdjson::SUCCESS) return records;
    for (auto item : items) {
        ondemand::value value;
        Record record;
        if (item.get(value) != simdjson::SUCCESS || !decode_record(value, walk, record, fields) ||
            !keep(record, records))
            return std::vector<Output>{};
    }
    if (!nothing_follows(document, json)) records.clear();
    return records;
}

// The JSON reader rejects a document holding any invalid UTF-8, and
// Hyprland prints window titles (which applications may set in Latin-1, or
// cut in the middle of a character) and EDID descriptions byte for byte.
// One such byte in a member the bar never reads would otherwise empty the
// whole answer, so an answer the reader refuses for that is read again with
// each invalid sequence replaced by U+FFFD, one per maximal invalid subpart.
// A valid answer, the usual case, is read once. The reader and its buffers
// go with the call.
template <typename Output, typename Record, std::size_t FieldCount>
std::vector<Output> decode(std::string& answer, const std::array<Field<Record>, FieldCount>& fields) {
    ondemand::parser parser;
    if (std::optional<std::vector<Output>> records = read<Output>(parser, answer, fields)) return *std::move(records);
    std::string lossy = text::decode_lossy(answer);
    return read<Output>(parser, lossy, fields).value_or(std::vector<Output>{});
}

}  // namespace

std::vector<Monitor> decode_monitors_in_place(std::string& answer) { return decode<Monitor>(answer, monitor_fields); }

std::vector<Workspace> decode_workspaces_in_place(std::string& answer) {
    return decode<Workspace>(answer, workspace_fields);
}

std::vector<Monitor> decode_monitors(std::string_view json) {
    std::string answer(json);
    return decode_monitors_in_place(answer);
}

std::vector<Workspace> decode_workspaces(std::string_view json) {
    std::string answer(json);
    return decode_workspaces_in_place(answer);
}

}  // namespace tarsel::compositor
