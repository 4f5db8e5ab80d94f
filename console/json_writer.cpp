/*
 * Writes the same record that JsonRecord builds straight into a caller's string, without a json
 * tree. Line reserves room ahead, writes through a raw cursor, grows only when a piece will not
 * fit, and trims the string back to the cursor when destroyed, so one Line spans one record and
 * the string must not be used elsewhere meanwhile. Keys are emitted in sorted order and strings
 * escaped as the library escapes them, following json_record.cpp's layout. Text that is not valid
 * UTF-8 is handed to the library's replacing dump. SID text is cached per thread for runs of
 * records from one account.
 */
#include "json_writer.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "name_tables.h"
#include "text_conversion.h"

namespace vesk::console {

namespace {

// Strictly well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): exactly
// what the JSON library passes through unchanged.
bool IsUtf8(std::string_view text) {
    // Each lead byte sets how many continuation bytes follow and the allowed range of the first
    // one. The remaining continuation bytes must lie in 80 to BF.
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        int more = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 could only start overlong two-byte forms, so they fall to the rejecting else,
        // as do stray continuation bytes 80 to BF and leads F5 and above.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c == 0xE0) {
            more = 2;
            // After E0, a second byte below A0 would encode a code point that fits in two bytes.
            low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            more = 2;
        } else if (c == 0xED) {
            more = 2;
            // After ED, second bytes A0 to BF would encode the surrogates D800 to DFFF.
            high = 0x9F;
        } else if (c == 0xF0) {
            more = 3;
            // F0 needs a second byte of at least 90 to avoid overlong forms. F4 allows at most 8F,
            // which caps the value at U+10FFFF.
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            more = 3;
        } else if (c == 0xF4) {
            more = 3;
            high = 0x8F;
        } else {
            return false;
        }
        // Fewer than more bytes left means a truncated sequence: a lone trailing "\xC3" has end -
        // p equal to 1 and more equal to 1, so it is rejected.
        if (end - p <= more || p[1] < low || p[1] > high) {
            return false;
        }
        for (int i = 2; i <= more; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) {
                return false;
            }
        }
        p += more + 1;
    }
    return true;
}

// The SID as text, remembered for the last SID seen on this thread: a stream of records mostly
// comes from one account, and the text takes several allocations to make.
const std::string* CachedSidText(const void* sid) {
    // A null SID returns null, which the caller writes as "sid":null.
    if (sid == nullptr) {
        return nullptr;
    }
    const auto* bytes = static_cast<const std::uint8_t*>(sid);
    // The SID's size follows from its count byte. The same bytes are compared against the cached
    // copy.
    const std::size_t length = 8 + 4 * std::size_t{bytes[1]};
    thread_local std::string lastSid;
    thread_local std::string lastText;
    // A different length or content recomputes the text. SidText cannot return nullopt here
    // because sid is not null.
    if (lastSid.size() != length || std::memcmp(lastSid.data(), bytes, length) != 0) {
        lastText = *SidText(sid);
        lastSid.assign(reinterpret_cast<const char*>(bytes), length);
    }
    // The pointer refers to thread-local storage and stays valid only until the next call on the
    // same thread.
    return &lastText;
}

// Which bytes need more than copying: quotes, backslashes, control characters and, for the
// UTF-8 check, everything past ASCII.
constexpr auto kCare = [] {
    // Bytes of 0x80 and above are marked only so that the first one triggers a single UTF-8 check
    // of the whole string.
    std::array<bool, 256> care{};
    for (int c = 0; c < 256; ++c) {
        care[c] = c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
    }
    return care;
}();

// The line being written, through a cursor into room reserved ahead (a record's line is written
// at a million a second; string appends checking their capacity at every piece cost a third of
// that). Each piece adds its key with the separator it needs.
class Line {
  public:
    // Writing starts after whatever out already holds, so a Line appends.
    explicit Line(std::string& out) : out_(out), start_(out.size()) {
        // The resize also zero-fills the room. The destructor shrinks it back to what was written.
        out_.resize(start_ + 1024);  // a typical line's room; Room() adds more
        // Raw pointers into out_'s buffer: any reallocation invalidates them, which is why Grow
        // recomputes both.
        cursor_ = out_.data() + start_;
        end_ = out_.data() + out_.size();
    }
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;
    // The text ends where the cursor stands.
    ~Line() { out_.resize(static_cast<std::size_t>(cursor_ - out_.data())); }

    // first_ makes the next key skip its comma.
    void Open() {
        Room(1);
        *cursor_++ = '{';
        first_ = true;
    }
    // first_ is cleared so that a key after a nested object gets its comma.
    void Close() {
        Room(1);
        *cursor_++ = '}';
        first_ = false;
    }
    void Newline() {
        Room(1);
        *cursor_++ = '\n';
    }
    // Four extra bytes cover the comma, two quotes and the colon. Keys are copied without
    // escaping, so they must be plain.
    void Key(std::string_view key) {
        Room(key.size() + 4);
        if (!first_) {
            *cursor_++ = ',';
        }
        first_ = false;
        *cursor_++ = '"';
        std::memcpy(cursor_, key.data(), key.size());
        cursor_ += key.size();
        *cursor_++ = '"';
        *cursor_++ = ':';
    }
    template <typename T>
    void Number(std::string_view key, T value) {
        static_assert(std::is_integral_v<T>);
        Key(key);
        // 24 bytes hold any 64-bit integer: at most 20 digits plus a sign.
        Room(24);
        cursor_ = std::to_chars(cursor_, end_, value).ptr;
    }
    void Bool(std::string_view key, bool value) {
        Key(key);
        Raw(value ? std::string_view("true") : std::string_view("false"));
    }
    void Text(std::string_view key, std::string_view value) {
        Key(key);
        String(value);
    }
    void OptionalText(std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            Text(key, *value);
        } else {
            Null(key);
        }
    }
    void Null(std::string_view key) {
        Key(key);
        Raw("null");
    }
    // Nested keys "code" then "name" are already in sorted order. The name goes through String and
    // is escaped like any text.
    void Coded(std::string_view key, std::uint32_t code, const char* name) {
        Key(key);
        Open();
        Number("code", code);
        Text("name", name);
        Close();
    }
    void Bytes(std::string_view key, const std::uint8_t* data, std::uint32_t length) {
        // A null pointer gives "" and keeps the key, as in json_record.cpp.
        Text(key, data == nullptr ? std::string() : Base64({data, length}));
    }

  private:
    void Room(std::size_t bytes) {
        // The common case is a single comparison. Growth sits out of line in Grow.
        if (static_cast<std::size_t>(end_ - cursor_) < bytes) [[unlikely]] {
            Grow(bytes);
        }
    }
    // Kept out of line so that the inlined Room stays small.
    [[gnu::noinline]] void Grow(std::size_t bytes) {
        const std::size_t used = static_cast<std::size_t>(cursor_ - out_.data());
        // At least doubles, and always leaves the needed bytes plus 1024. Resize may move the
        // buffer, so the offset is saved first.
        out_.resize(std::max(out_.size() * 2, used + bytes + 1024));
        cursor_ = out_.data() + used;
        end_ = out_.data() + out_.size();
    }
    void Raw(std::string_view text) {
        Room(text.size());
        std::memcpy(cursor_, text.data(), text.size());
        cursor_ += text.size();
    }
    // Escaped as the JSON library escapes: the two-character forms it knows, \u00xx for the
    // other control characters, everything else (UTF-8 included) as it is.
    void String(std::string_view text) {
        // Every byte becomes at most six.
        Room(text.size() * 6 + 2);
        // Remembered so the whole string can be rewound if it proves not to be UTF-8.
        char* const mark = cursor_;
        *cursor_++ = '"';
        // Validated once, at the first byte at or above 0x80. After that, every high byte is
        // copied straight through.
        bool checked = false;
        for (const char byte : text) {
            const auto c = static_cast<unsigned char>(byte);
            if (!kCare[c] || (c >= 0x80 && checked)) {
                *cursor_++ = byte;
                continue;
            }
            if (c >= 0x80) {
                if (!IsUtf8(text)) {
                    // Text that is not UTF-8 (names as some file systems hold them) is rare:
                    // the library's own replacement keeps those lines as they always were.
                    cursor_ = mark;
                    // Raw reserves its own room. The escaped bytes already written after mark are
                    // simply overwritten.
                    Raw(nlohmann::json(std::string(text))
                            .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
                    return;
                }
                checked = true;
                *cursor_++ = byte;
                continue;
            }
            *cursor_++ = '\\';
            // The two-character escapes cover the quote, the backslash and five control
            // characters.
            switch (c) {
                case '"': *cursor_++ = '"'; break;
                case '\\': *cursor_++ = '\\'; break;
                case '\b': *cursor_++ = 'b'; break;
                case '\f': *cursor_++ = 'f'; break;
                case '\n': *cursor_++ = 'n'; break;
                case '\r': *cursor_++ = 'r'; break;
                case '\t': *cursor_++ = 't'; break;
                default: {
                    static constexpr char kHex[] = "0123456789abcdef";
                    *cursor_++ = 'u';
                    *cursor_++ = '0';
                    *cursor_++ = '0';
                    *cursor_++ = kHex[c >> 4];
                    *cursor_++ = kHex[c & 15];
                    break;
                }
            }
        }
        *cursor_++ = '"';
    }

    std::string& out_;
    std::size_t start_;
    char* cursor_;
    char* end_;
    bool first_ = true;
};

// Keys in sorted order, as the tree holds and prints them. Fields of the packed record are only
// ever read by value: a reference to one could be misaligned.
void Details(Line& line, const VeskNotification& n, const VeskOperationData& d,
             const RecordLookups& l) {
    // Within each branch, keys are written in alphabetical order: parent_process_id comes before
    // process_id.
    line.Key("details");
    line.Open();
    if (n.Category == VeskCategoryProcess) {
        // Brace initialisation copies the packed field by value, and it fails to compile if the
        // field's type would narrow into the type written.
        line.Number("parent_process_id", std::uint32_t{d.Process.ParentProcessId});
        line.Number("process_id", std::uint32_t{d.Process.ProcessId});
        line.Close();
        return;
    }
    switch (n.Operation) {
        case VeskOpCreate: {
            const VeskCreateData& c = d.Create;
            line.Number("allocation_size", std::int64_t{c.AllocationSize});
            line.Number("attributes", std::uint32_t{c.Attributes});
            line.Number("create_options", std::uint32_t{c.CreateOptions});
            line.Number("desired_access", std::uint32_t{c.DesiredAccess});
            line.Coded("disposition", c.Disposition, DispositionName(c.Disposition));
            line.Coded("kind", c.Kind, CreateKindName(c.Kind));
            line.Coded("result", c.Result, CreateResultName(c.Result));
            line.Number("share_access", std::uint32_t{c.ShareAccess});
            break;
        }
        case VeskOpClose:
            line.Coded("kind", d.Close.Kind, CloseKindName(d.Close.Kind));
            break;
        case VeskOpRead:
        case VeskOpWrite: {
            const VeskTransferData& t = d.Transfer;
            // Bit 3: the record carries the bytes transferred.
            if ((t.Flags & 0x8) != 0 && t.Data != nullptr) {
                // data, data_withheld and flags come first to keep the order alphabetical.
                line.Bytes("data", t.Data, t.Length);
            }
            // Bit 4: the client asked for the bytes, the host does not show them to it.
            if ((t.Flags & 0x10) != 0) {
                line.Bool("data_withheld", true);
            }
            line.Number("flags", std::uint32_t{t.Flags});
            line.Number("key", std::uint32_t{t.Key});
            line.Coded("kind", t.Kind, TransferKindName(t.Kind));
            line.Number("length", std::uint32_t{t.Length});
            line.Number("offset", std::int64_t{t.Offset});
            line.Number("requested_length", std::uint32_t{t.RequestedLength});
            // What the operation moved: the length, unless the data is cut (bit 5).
            std::uint64_t transferred = t.Length;
            (void)VeskGetTransferredLength(&n, &d, &transferred);
            // "transferred" sorts last among the transfer keys, so it is written after the others.
            line.Number("transferred", transferred);
            break;
        }
        case VeskOpMount:
        case VeskOpAttach:
            line.Coded("device_type", d.Volume.DeviceType, DeviceTypeName(d.Volume.DeviceType));
            line.Coded("file_system_type", d.Volume.FileSystemType,
                       FileSystemTypeName(d.Volume.FileSystemType));
            line.Number("volume_flags", std::uint32_t{d.Volume.VolumeFlags});
            break;
        case VeskOpLabel:
            // As in json_record.cpp, the label is converted here, not taken from the lookups.
            line.Text("label", ToUtf8(d.Label.Label));
            break;
        case VeskOpLink:
            line.OptionalText("link_name", l.target);
            line.Bool("replace_if_exists", d.Link.ReplaceIfExists != 0);
            break;
        case VeskOpRename:
            line.OptionalText("new_name", l.target);
            line.Bool("replace_if_exists", d.Link.ReplaceIfExists != 0);
            break;
        case VeskOpAllocation:
        case VeskOpSize:
        case VeskOpPosition:
        case VeskOpValidLength:
        case VeskOpExtend:
            line.Number("value", std::int64_t{d.Value.Value});
            break;
        case VeskOpBasic:
            line.Number("attributes", std::uint32_t{d.Basic.Attributes});
            line.Number("change_time", std::int64_t{d.Basic.ChangeTime});
            line.Number("creation_time", std::int64_t{d.Basic.CreationTime});
            line.Number("last_access_time", std::int64_t{d.Basic.LastAccessTime});
            line.Number("last_write_time", std::int64_t{d.Basic.LastWriteTime});
            break;
        case VeskOpSecurity: {
            const VeskSecurityData& s = d.Security;
            line.Bytes("descriptor", s.Descriptor, s.DescriptorLength);
            line.Number("descriptor_length", std::uint32_t{s.DescriptorLength});
            line.Coded("information_types", s.InformationTypes,
                       SecurityInformationName(s.InformationTypes));
            line.Coded("protection_flags", s.ProtectionFlags,
                       ProtectionFlagsName(s.ProtectionFlags));
            break;
        }
        case VeskOpEa:
        case VeskOpQuota:
            line.Bytes("data", d.Sized.Data, d.Sized.Length);
            line.Number("length", std::uint32_t{d.Sized.Length});
            break;
        case VeskOpCompress:
            line.Coded("state", d.Compression.State, CompressionStateName(d.Compression.State));
            break;
        case VeskOpObjectId:
            line.Coded("kind", d.ObjectId.Kind, ObjectIdActionName(d.ObjectId.Kind));
            // The array's full size is passed as the length.
            line.Bytes("object_id", d.ObjectId.ObjectId, sizeof d.ObjectId.ObjectId);
            break;
        case VeskOpShrink:
            line.Number("new_sector_count", std::int64_t{d.Shrink.NewSectorCount});
            line.Coded("phase", d.Shrink.Phase, ShrinkPhaseName(d.Shrink.Phase));
            break;
        case VeskOpReparse: {
            const VeskReparseData& r = d.Reparse;
            line.Coded("action", r.Action, ReparseActionName(r.Action));
            line.Coded("flags", r.Flags, ReparseFlagsName(r.Flags));
            line.Bytes("guid", r.Guid, sizeof r.Guid);
            line.Coded("kind", r.Kind, ReparseKindName(r.Kind));
            line.Number("tag", std::uint32_t{r.Tag});
            line.OptionalText("target", l.target);
            break;
        }
        default:
            // The object is still opened and closed, giving "details":{}.
            break;  // delete, sparse, flush and unknown classes carry nothing more
    }
    // Reached by every file branch. The process branch closes and returns early.
    line.Close();
}

}  // namespace

// Appends one line to out, after anything out already holds.
void AppendJsonLine(std::string& out, const VeskNotification& n, const VeskOperationData& d,
                    const RecordLookups& l) {
    const std::uint64_t authenticationId =
        (static_cast<std::uint64_t>(static_cast<std::uint32_t>(n.AuthenticationId.HighPart))
         << 32) |
        n.AuthenticationId.LowPart;
    Line line(out);
    line.Open();
    line.Number("authentication_id", authenticationId);
    line.Text("category", n.Category == VeskCategoryProcess ? "process" : "file");
    // cgroup and container sort between category and details. pod is written later, after
    // path_in_ns.
    if (l.context) {
        line.Text("cgroup", l.context->cgroup);
        if (const auto& c = l.context->container) {
            line.Key("container");
            line.Open();
            line.Text("id", c->id);
            line.OptionalText("name", c->name);
            line.Text("runtime", c->runtime);
            line.Close();
        } else {
            line.Null("container");
        }
    }
    // "details" sorts between "container" and "file_object_id".
    Details(line, n, d, l);
    line.Number("file_object_id", std::uint32_t{n.FileObjectId});
    line.Bool("impersonated", n.Impersonated != 0);
    line.Text("name", l.name);
    line.OptionalText("operation", OperationName(n.Category, n.Operation));
    line.Number("operation_code", std::uint32_t{n.Operation});
    // Written only when set, between operation_code and pod.
    if (l.pathInNamespace) {
        line.Text("path_in_ns", *l.pathInNamespace);
    }
    if (l.context) {
        line.OptionalText("pod", l.context->pod);
    }
    line.Number("process_id", std::uint32_t{n.ProcessId});
    line.OptionalText("process_image", l.image);
    line.Number("session_id", std::uint32_t{n.SessionId});
    // The thread's cached text is used. A null SID is written as null.
    if (const std::string* sid = CachedSidText(n.Sid)) {
        line.Text("sid", *sid);
    } else {
        line.Null("sid");
    }
    line.Number("status", std::uint32_t{n.Status});
    line.OptionalText("status_name", StatusName(n.Status));
    line.Number("thread_id", std::uint32_t{n.ThreadId});
    line.Text("time", l.time);
    line.OptionalText("user", l.user);
    line.Number("volume_id", std::uint32_t{n.VolumeId});
    line.Close();
    // The newline ends the record. The destructor then trims out to the cursor.
    line.Newline();
}

}  // namespace vesk::console
