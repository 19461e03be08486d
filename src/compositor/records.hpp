#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarsel::compositor {

struct ActiveWorkspace {
    std::int32_t id = 0;
    bool operator==(const ActiveWorkspace&) const = default;
};

// One compositor output.
struct Monitor {
    std::string name;
    ActiveWorkspace activeWorkspace;  // spelt as the compositor's JSON key
    // The output's scale, as the compositor reports it (1.00, 1.5, 2); the
    // only field a record may go without, and nothing when it is not a
    // number. kitty draws a panel whose scale went down with cells that are
    // too large, so the supervisor starts it again when this changes.
    std::optional<double> scale = std::nullopt;
    bool operator==(const Monitor&) const = default;
};

struct Workspace {
    std::int32_t id = 0;
    std::string name;
    std::string monitor;
    bool operator==(const Workspace&) const = default;
};

// Decodes whole `hyprctl -j` answers. Any fault anywhere gives an empty
// list. It keeps its JSON reader from one answer to the next, grown to the
// largest answer read (given back after an unusually large one), and the
// number of records the last answer of each kind held. A mode that reads
// answers four times a second keeps one in its state, with the answer
// buffer (QueryBuffers).
//
// An answer is read in place: the reader's padding is appended to the
// string for the read and taken off again, so the string comes back with
// the same text (and may have grown its capacity).
class AnswerDecoder {
public:
    AnswerDecoder();
    ~AnswerDecoder();
    AnswerDecoder(AnswerDecoder&&) noexcept;
    AnswerDecoder& operator=(AnswerDecoder&&) noexcept;

    std::vector<Monitor> monitors(std::string& answer);
    std::vector<Workspace> workspaces(std::string& answer);

    struct Reader;

private:
    std::unique_ptr<Reader> reader_;
};

// One answer, copied, with a decoder of its own.
std::vector<Monitor> decode_monitors(std::string_view json);
std::vector<Workspace> decode_workspaces(std::string_view json);

}  // namespace tarsel::compositor
