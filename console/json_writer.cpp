#include "json_writer.h"

#include <charconv>
#include <string_view>
#include <type_traits>

#include "name_tables.h"
#include "text_conversion.h"

namespace vesk::console {

namespace {

// Strictly well-formed UTF-8 (no overlong forms, no surrogates, nothing past U+10FFFF): exactly
// what the JSON library passes through unchanged.
bool IsUtf8(std::string_view text) {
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
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
        } else if (c == 0xE0) {
            more = 2;
            low = 0xA0;
        } else if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) {
            more = 2;
        } else if (c == 0xED) {
            more = 2;
            high = 0x9F;
        } else if (c == 0xF0) {
            more = 3;
            low = 0x90;
        } else if (c >= 0xF1 && c <= 0xF3) {
            more = 3;
        } else if (c == 0xF4) {
            more = 3;
            high = 0x8F;
        } else {
            return false;
        }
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

// Which bytes need more than copying: quotes, backslashes, control characters and, for the
// UTF-8 check, everything past ASCII.
constexpr bool NeedsCare(unsigned char c) {
    return c < 0x20 || c == '"' || c == '\\' || c >= 0x80;
}

void AppendString(std::string& out, std::string_view text) {
    const std::size_t mark = out.size();
    out += '"';
    std::size_t start = 0;
    bool checked = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (!NeedsCare(c)) {
            continue;
        }
        if (c >= 0x80) {
            if (!checked) {
                if (!IsUtf8(text)) {
                    // Text that is not UTF-8 (names as some file systems hold them) is rare:
                    // the library's own replacement keeps those lines as they always were.
                    out.resize(mark);
                    out += nlohmann::json(std::string(text))
                               .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
                    return;
                }
                checked = true;
            }
            continue;
        }
        out.append(text.data() + start, i - start);
        start = i + 1;
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default: {
                static constexpr char kHex[] = "0123456789abcdef";
                const char escaped[] = {'\\', 'u', '0', '0', kHex[c >> 4], kHex[c & 15]};
                out.append(escaped, sizeof escaped);
                break;
            }
        }
    }
    out.append(text.data() + start, text.size() - start);
    out += '"';
}

// The pieces of a line: each adds its key with the separator it needs.
class Line {
  public:
    explicit Line(std::string& out) : out_(out) {}

    void Open() {
        out_ += '{';
        first_ = true;
    }
    void Close() {
        out_ += '}';
        first_ = false;
    }
    void Key(std::string_view key) {
        if (!first_) {
            out_ += ',';
        }
        first_ = false;
        out_ += '"';
        out_.append(key);
        out_ += "\":";
    }
    template <typename T>
    void Number(std::string_view key, T value) {
        static_assert(std::is_integral_v<T>);
        Key(key);
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
        out_.append(digits, end);
    }
    void Bool(std::string_view key, bool value) {
        Key(key);
        out_ += value ? "true" : "false";
    }
    void Text(std::string_view key, std::string_view value) {
        Key(key);
        AppendString(out_, value);
    }
    void OptionalText(std::string_view key, const std::optional<std::string>& value) {
        if (value) {
            Text(key, *value);
        } else {
            Key(key);
            out_ += "null";
        }
    }
    void Coded(std::string_view key, std::uint32_t code, const char* name) {
        Key(key);
        Open();
        Number("code", code);
        Text("name", name);
        Close();
    }
    void Bytes(std::string_view key, const std::uint8_t* data, std::uint32_t length) {
        Text(key, data == nullptr ? std::string() : Base64({data, length}));
    }

  private:
    std::string& out_;
    bool first_ = true;
};

// Keys in sorted order, as the tree holds and prints them. Packed fields are copied into locals
// by the by-value parameters.
void Details(Line& line, const VeskNotification& n, const VeskOperationData& d,
             const RecordLookups& l) {
    line.Key("details");
    line.Open();
    if (n.Category == VeskCategoryProcess) {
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
                line.Bytes("data", t.Data, t.Length);
            }
            line.Number("flags", std::uint32_t{t.Flags});
            line.Number("key", std::uint32_t{t.Key});
            line.Coded("kind", t.Kind, TransferKindName(t.Kind));
            line.Number("length", std::uint32_t{t.Length});
            line.Number("offset", std::int64_t{t.Offset});
            line.Number("requested_length", std::uint32_t{t.RequestedLength});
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
            break;  // delete, sparse, flush and unknown classes carry nothing more
    }
    line.Close();
}

}  // namespace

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
    Details(line, n, d, l);
    line.Number("file_object_id", std::uint32_t{n.FileObjectId});
    line.Bool("impersonated", n.Impersonated != 0);
    line.Text("name", l.name);
    line.OptionalText("operation", OperationName(n.Category, n.Operation));
    line.Number("operation_code", std::uint32_t{n.Operation});
    line.Number("process_id", std::uint32_t{n.ProcessId});
    line.OptionalText("process_image", l.image);
    line.Number("session_id", std::uint32_t{n.SessionId});
    line.OptionalText("sid", SidText(n.Sid));
    line.Number("status", std::uint32_t{n.Status});
    line.OptionalText("status_name", StatusName(n.Status));
    line.Number("thread_id", std::uint32_t{n.ThreadId});
    line.Text("time", l.time);
    line.OptionalText("user", l.user);
    line.Number("volume_id", std::uint32_t{n.VolumeId});
    line.Close();
    out += '\n';
}

}  // namespace vesk::console
