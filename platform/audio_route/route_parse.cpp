// Loading a mixer_paths configuration with expat. Top-level <ctl> elements are initial values;
// a top-level <path> defines a path whose <ctl> elements are its settings and whose nested
// <path name> elements merge an earlier path in. Controls the card lacks are skipped with one
// warning each, as are references to paths not defined before them. A path name defined twice
// keeps its first definition: the later one is warned about and ignored, so that what a path
// does never depends on text further down the file.
#define LOG_TAG "audio_route"
#include <log/log.h>

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "route_model.h"
#include "route_values.h"

namespace spk_route {

namespace {

enum class PathState { None, Defining, Ignored };

struct ParseState {
    audio_route* ar = nullptr;
    XML_Parser parser = nullptr;
    PathState path_state = PathState::None;
    int path = -1;       // the path being defined
    int path_depth = 0;  // element depth of its <path> element
    int depth = 0;
};

const char* Attribute(const XML_Char** attrs, const char* key) {
    for (int i = 0; attrs[i] != nullptr; i += 2) {
        if (std::strcmp(attrs[i], key) == 0) return attrs[i + 1];
    }
    return nullptr;
}

void AddUnique(std::vector<std::string>* list, const std::string& name) {
    for (const std::string& known : *list) {
        if (known == name) return;
    }
    list->push_back(name);
}

// Reads the control's current card value; zeros when the read fails.
void ReadCardValue(Control* control) {
    control->target.assign(control->num_values, 0);
    if (control->type == MIXER_CTL_TYPE_ENUM) {
        int index = mixer_ctl_get_value(control->ctl, 0);
        if (index < 0) {
            ALOGW("control '%s': read failed (%d), assuming item 0", control->name.c_str(), index);
            index = 0;
        }
        control->target[0] = index;
        return;
    }
    int ret = 0;
    if (control->type == MIXER_CTL_TYPE_BYTE) {
        std::vector<unsigned char> bytes(control->num_values);
        ret = mixer_ctl_get_array(control->ctl, bytes.data(), bytes.size());
        for (size_t i = 0; ret >= 0 && i < bytes.size(); ++i) control->target[i] = bytes[i];
    } else if (control->type == MIXER_CTL_TYPE_BOOL || control->type == MIXER_CTL_TYPE_INT ||
               control->type == MIXER_CTL_TYPE_INT64) {
        ret = mixer_ctl_get_array(control->ctl, control->target.data(), control->num_values);
    }
    if (ret < 0) {
        ALOGW("control '%s': read failed (%d), assuming zeros", control->name.c_str(), ret);
        control->target.assign(control->num_values, 0);
    }
}

// The control's index, looking it up on the card at its first mention; -1 when the card lacks
// it (warned about once).
int FindControl(audio_route* ar, const char* name) {
    auto found = ar->control_index.find(name);
    if (found != ar->control_index.end()) return found->second;
    struct mixer_ctl* ctl = mixer_get_ctl_by_name(ar->mixer, name);
    if (ctl == nullptr) {
        ALOGW("control '%s' not found on card %u, skipped", name, ar->card);
        ar->control_index.emplace(name, -1);
        return -1;
    }
    Control control;
    control.name = name;
    control.ctl = ctl;
    control.type = mixer_ctl_get_type(ctl);
    control.num_values = mixer_ctl_get_num_values(ctl);
    if (control.type == MIXER_CTL_TYPE_ENUM) {
        control.num_values = 1;
        unsigned int count = mixer_ctl_get_num_enums(ctl);
        for (unsigned int i = 0; i < count; ++i) {
            const char* item = mixer_ctl_get_enum_string(ctl, i);
            control.items.emplace_back(item != nullptr ? item : "");
        }
    }
    ReadCardValue(&control);
    int index = static_cast<int>(ar->controls.size());
    ar->controls.push_back(std::move(control));
    ar->control_index.emplace(name, index);
    return index;
}

// Merges `from` into `into`: elements the path set itself are kept, others take `from`'s value
// (so of two referenced paths the later one wins).
void MergeSetting(const Setting& from, bool own, Path* into) {
    Setting* target = nullptr;
    for (Setting& setting : into->settings) {
        if (setting.control == from.control) {
            target = &setting;
            break;
        }
    }
    if (target == nullptr) {
        into->settings.push_back(from);
        Setting& added = into->settings.back();
        if (own) {
            added.own = from.set;
        } else {
            added.own.assign(from.values.size(), 0);
        }
        return;
    }
    for (size_t i = 0; i < from.values.size(); ++i) {
        if (from.set[i] == 0) continue;
        if (!own && target->own[i] != 0) continue;
        target->values[i] = from.values[i];
        target->set[i] = 1;
        if (own) target->own[i] = 1;
    }
}

void OnCtl(ParseState* state, const XML_Char** attrs) {
    const char* name = Attribute(attrs, "name");
    const char* value = Attribute(attrs, "value");
    const char* id_text = Attribute(attrs, "id");
    int line = static_cast<int>(XML_GetCurrentLineNumber(state->parser));
    if (name == nullptr || value == nullptr) {
        ALOGW("line %d: <ctl> without name or value, skipped", line);
        return;
    }
    int id = -1;
    if (id_text != nullptr) {
        char* end = nullptr;
        errno = 0;
        long parsed = std::strtol(id_text, &end, 10);
        if (end == id_text || *end != '\0' || errno == ERANGE || parsed < 0 || parsed > 65535) {
            ALOGW("line %d: control '%s': invalid id '%s', skipped", line, name, id_text);
            return;
        }
        id = static_cast<int>(parsed);
    }
    audio_route* ar = state->ar;
    int control = FindControl(ar, name);
    if (control < 0) {
        if (state->path_state == PathState::Defining) {
            AddUnique(&ar->paths[state->path].missing_controls, name);
        }
        return;
    }
    Setting setting;
    if (!ParseSetting(ar->controls[control], control, value, id, &setting)) return;
    if (state->path_state == PathState::Defining) {
        MergeSetting(setting, true, &ar->paths[state->path]);
        return;
    }
    // An initial value: it becomes the control's reset state and is written at the end of init.
    Control& target = ar->controls[control];
    for (size_t i = 0; i < setting.values.size(); ++i) {
        if (setting.set[i] != 0) target.target[i] = setting.values[i];
    }
    QueueControl(ar, control);
}

void OnPathReference(ParseState* state, const char* name) {
    audio_route* ar = state->ar;
    Path& path = ar->paths[state->path];
    auto found = ar->path_index.find(name);
    if (found == ar->path_index.end()) {
        ALOGW("path '%s' refers to undefined path '%s', skipped", path.name.c_str(), name);
        AddUnique(&path.missing_paths, name);
        return;
    }
    if (found->second == state->path) return;  // a path naming itself adds nothing
    const Path& sub = ar->paths[found->second];
    for (const Setting& setting : sub.settings) MergeSetting(setting, false, &path);
    for (const std::string& missing : sub.missing_controls) {
        AddUnique(&path.missing_controls, missing);
    }
}

void OnPathStart(ParseState* state, const XML_Char** attrs) {
    const char* name = Attribute(attrs, "name");
    if (state->path_state == PathState::Ignored) return;
    if (state->path_state == PathState::Defining) {
        if (name == nullptr) {
            ALOGW("path '%s': reference without a name, skipped",
                  state->ar->paths[state->path].name.c_str());
            return;
        }
        OnPathReference(state, name);
        return;
    }
    state->path_depth = state->depth;
    if (name == nullptr) {
        ALOGW("line %d: <path> without a name, ignored",
              static_cast<int>(XML_GetCurrentLineNumber(state->parser)));
        state->path_state = PathState::Ignored;
        return;
    }
    audio_route* ar = state->ar;
    if (ar->path_index.count(name) != 0) {
        ALOGW("path '%s' defined again at line %d: the first definition is kept", name,
              static_cast<int>(XML_GetCurrentLineNumber(state->parser)));
        state->path_state = PathState::Ignored;
        return;
    }
    state->path = static_cast<int>(ar->paths.size());
    ar->paths.emplace_back();
    ar->paths.back().name = name;
    ar->path_index.emplace(name, state->path);
    state->path_state = PathState::Defining;
}

void XMLCALL StartElement(void* data, const XML_Char* element, const XML_Char** attrs) {
    ParseState* state = static_cast<ParseState*>(data);
    ++state->depth;
    if (std::strcmp(element, "ctl") == 0) {
        if (state->path_state != PathState::Ignored) OnCtl(state, attrs);
    } else if (std::strcmp(element, "path") == 0) {
        OnPathStart(state, attrs);
    }
}

void XMLCALL EndElement(void* data, const XML_Char*) {
    ParseState* state = static_cast<ParseState*>(data);
    if (state->path_state != PathState::None && state->depth == state->path_depth) {
        state->path_state = PathState::None;
        state->path = -1;
    }
    --state->depth;
}

bool ReadFile(const char* path, std::string* text) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        SetLoadError(path, 0, 0, std::string("cannot open: ") + std::strerror(errno));
        return false;
    }
    char buffer[16384];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text->append(buffer, got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) SetLoadError(path, 0, 0, "read error");
    return !failed;
}

}  // namespace

bool LoadConfig(audio_route* ar, const char* xml_path) {
    std::string text;
    if (!ReadFile(xml_path, &text)) return false;
    XML_Parser parser = XML_ParserCreate(nullptr);
    if (parser == nullptr) {
        SetLoadError(xml_path, 0, 0, "cannot create the XML parser");
        return false;
    }
    ParseState state;
    state.ar = ar;
    state.parser = parser;
    XML_SetUserData(parser, &state);
    XML_SetElementHandler(parser, StartElement, EndElement);
    bool ok = XML_Parse(parser, text.data(), static_cast<int>(text.size()), 1) != XML_STATUS_ERROR;
    if (!ok) {
        int line = static_cast<int>(XML_GetCurrentLineNumber(parser));
        int column = static_cast<int>(XML_GetCurrentColumnNumber(parser)) + 1;
        const char* message = XML_ErrorString(XML_GetErrorCode(parser));
        ALOGE("%s:%d:%d: %s", xml_path, line, column, message);
        SetLoadError(xml_path, line, column, message);
    }
    XML_ParserFree(parser);
    return ok;
}

}  // namespace spk_route
