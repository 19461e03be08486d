#include "compositor/records.hpp"

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <limits>
#include <span>
#include <string>

#include "base/text.hpp"

namespace tarsel::compositor {

namespace {

using simdjson::dom::element;
using simdjson::dom::element_type;

// One field of a record: its JSON key, as the compositor spells it, and how
// its value is stored. The order of a record's fields is the order of its
// array form.
template <typename Record>
struct Field {
    std::string_view key;
    bool (*decode)(element value, Record& record);
};

bool decode_integer(element value, std::int32_t& out) {
    // Only numbers written without fraction or exponent are typed as
    // integers by the reader; 1.0 and 1e2 arrive as doubles and fail here.
    if (value.type() != element_type::INT64) return false;
    std::int64_t number = 0;
    if (value.get_int64().get(number) != simdjson::SUCCESS) return false;
    if (number < std::numeric_limits<std::int32_t>::min() || number > std::numeric_limits<std::int32_t>::max())
        return false;
    out = static_cast<std::int32_t>(number);
    return true;
}

bool decode_text(element value, std::string& out) {
    std::string_view text;
    if (value.type() != element_type::STRING || value.get_string().get(text) != simdjson::SUCCESS) return false;
    out = std::string(text);
    return true;
}

// Decodes one record from an object (fields by key, others skipped, each
// field exactly once) or from an array holding exactly its field values.
template <typename Record, std::size_t FieldCount>
bool decode_record(element value, Record& record, const std::array<Field<Record>, FieldCount>& fields) {
    if (value.type() == element_type::ARRAY) {
        simdjson::dom::array items;
        if (value.get_array().get(items) != simdjson::SUCCESS) return false;
        if (items.size() != FieldCount) return false;
        std::size_t index = 0;
        for (element item : items) {
            if (!fields[index].decode(item, record)) return false;
            ++index;
        }
        return true;
    }
    simdjson::dom::object object;
    if (value.type() != element_type::OBJECT || value.get_object().get(object) != simdjson::SUCCESS) return false;
    std::array<bool, FieldCount> seen{};
    for (const simdjson::dom::key_value_pair member : object) {
        for (std::size_t index = 0; index < FieldCount; ++index) {
            if (member.key != fields[index].key) continue;
            if (seen[index] || !fields[index].decode(member.value, record)) return false;
            seen[index] = true;
            break;
        }
    }
    for (bool given : seen)
        if (!given) return false;
    return true;
}

const std::array<Field<ActiveWorkspace>, 1> active_workspace_fields{{
    {"id", [](element value, ActiveWorkspace& record) { return decode_integer(value, record.id); }},
}};

const std::array<Field<Monitor>, 2> monitor_fields{{
    {"name", [](element value, Monitor& record) { return decode_text(value, record.name); }},
    {"activeWorkspace",
     [](element value, Monitor& record) {
         return decode_record(value, record.activeWorkspace, active_workspace_fields);
     }},
}};

const std::array<Field<Workspace>, 3> workspace_fields{{
    {"id", [](element value, Workspace& record) { return decode_integer(value, record.id); }},
    {"name", [](element value, Workspace& record) { return decode_text(value, record.name); }},
    {"monitor", [](element value, Workspace& record) { return decode_text(value, record.monitor); }},
}};

static_assert(simdjson::SIMDJSON_PADDING <= answer_padding);

// Whether the bytes after an answer may be read up to the padding.
enum class Padding { none, present };

// Answers above this are unusual (a real desktop's are a few KiB): the
// reader's buffers are given back after one, so that it does not pin its
// memory for the life of the process.
constexpr std::size_t large_answer_bytes = 1024 * 1024;

// Deepest nesting read: a compositor's answer goes three levels down. The
// reader keeps a slot for every level it allows (the default allows 1024,
// some 9 KiB); a deeper answer is refused like a malformed one.
constexpr std::size_t answer_depth_limit = 64;

// The JSON reader and the document it fills, kept from one answer to the
// next, where a fresh pair would allocate and free them four times a
// second. They are sized once for the answers seen, to the next power of two
// above the largest, so that an answer a few bytes longer than the last (a
// window title that changed) does not make them allocate again.
class AnswerReader {
public:
    simdjson::simdjson_result<element> read(std::string_view json, Padding padding) {
        if (json.size() > capacity_) {
            const std::size_t capacity = std::bit_ceil(std::max(json.size(), std::size_t{4096}));
            if (parser_.allocate(capacity, answer_depth_limit) != simdjson::SUCCESS ||
                document_.allocate(capacity) != simdjson::SUCCESS)
                return simdjson::MEMALLOC;
            capacity_ = capacity;
        }
        return parser_.parse_into_document(document_, json.data(), json.size(), padding == Padding::none);
    }

    // Called once the elements of the last answer are no longer used.
    void done(std::size_t answer_size) {
        if (answer_size > large_answer_bytes) *this = AnswerReader{};
    }

private:
    simdjson::dom::parser parser_;
    simdjson::dom::document document_;
    std::size_t capacity_ = 0;
};

// One reader for every kind of answer: the bar asks for monitors and
// workspaces each refresh, and a reader of its own for each kind would keep
// a second set of buffers, whose first pages every refresh writes again.
AnswerReader& answer_reader() {
    thread_local AnswerReader reader;
    return reader;
}

// The whole answer must be one array of records, followed by nothing but
// whitespace; one bad record discards the whole list.
template <typename Record, std::size_t FieldCount>
std::vector<Record> decode_list(std::string_view json, Padding padding,
                                const std::array<Field<Record>, FieldCount>& fields) {
    AnswerReader& reader = answer_reader();
    std::vector<Record> records;
    element root;
    simdjson::dom::array items;
    if (reader.read(json, padding).get(root) == simdjson::SUCCESS && root.type() == element_type::ARRAY &&
        root.get_array().get(items) == simdjson::SUCCESS) {
        for (element item : items) {
            Record record;
            if (!decode_record(item, record, fields)) {
                records.clear();
                break;
            }
            records.push_back(std::move(record));
        }
    }
    reader.done(json.size());
    return records;
}

}  // namespace

namespace {

// The JSON reader rejects a document holding any invalid UTF-8, and Hyprland
// prints window titles (which applications may set in Latin-1, or cut in the
// middle of a character) and EDID descriptions byte for byte. One such byte
// in a member the bar never reads would otherwise empty the whole answer, so
// each invalid sequence is first replaced by U+FFFD, one per maximal invalid
// subpart. A valid answer, the usual case, is passed on without a copy.
template <typename Record, std::size_t FieldCount>
std::vector<Record> decode_lossy_list(std::string_view json, Padding padding,
                                      const std::array<Field<Record>, FieldCount>& fields) {
    if (text::is_valid_utf8(json)) return decode_list(json, padding, fields);
    const std::string repaired = text::decode_lossy(json);
    return decode_list(repaired, Padding::none, fields);
}

}  // namespace

std::vector<Monitor> decode_monitors(std::string_view json) {
    return decode_lossy_list(json, Padding::none, monitor_fields);
}

std::vector<Workspace> decode_workspaces(std::string_view json) {
    return decode_lossy_list(json, Padding::none, workspace_fields);
}

std::vector<Monitor> decode_padded_monitors(std::string_view json) {
    return decode_lossy_list(json, Padding::present, monitor_fields);
}

std::vector<Workspace> decode_padded_workspaces(std::string_view json) {
    return decode_lossy_list(json, Padding::present, workspace_fields);
}

}  // namespace tarsel::compositor
