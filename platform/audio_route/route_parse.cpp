// Loading a mixer_paths configuration with expat. Top-level <ctl> elements are initial values;
// a top-level <path> defines a path whose <ctl> elements are its settings and whose nested
// <path name> elements merge an earlier path in. Controls the card lacks are skipped with one
// warning each, as are references to paths not defined before them. A path name defined twice
// keeps its first definition: the later one is warned about and ignored, so that what a path
// does never depends on text further down the file. The warnings are the platform library's own
// texts and levels.
#define LOG_TAG "audio_route"
#include <log/log.h>

#include <expat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "route_model.h"
#include "route_values.h"

namespace spk_route {

namespace {

enum class PathState { None, Defining, Ignored };

// Every lookup the loader makes goes through a hash table, so that loading stays linear in the
// size of the file however many distinct controls it names or paths it refers to.
struct ParseState {
    audio_route* ar = nullptr;
    XML_Parser parser = nullptr;
    PathState path_state = PathState::None;
    int path = -1;       // the path being defined
    int path_depth = 0;  // element depth of its <path> element
    int depth = 0;
    std::unordered_set<std::string> warned_controls;  // missing controls already warned about
    // Of the path being defined: where each control's setting is, and the names already listed.
    std::unordered_map<int, size_t> setting_of;
    std::unordered_set<std::string> missing_controls;
    std::unordered_set<std::string> missing_paths;
};

const char* Attribute(const XML_Char** attrs, const char* key) {
    for (int i = 0; attrs[i] != nullptr; i += 2) {
        if (std::strcmp(attrs[i], key) == 0) return attrs[i + 1];
    }
    return nullptr;
}

void AddUnique(std::unordered_set<std::string>* seen, std::vector<std::string>* list,
               const std::string& name) {
    if (seen->insert(name).second) list->push_back(name);
}

// The card control's index; -1 when the card lacks it (warned about once).
int FindControl(ParseState* state, const char* name) {
    audio_route* ar = state->ar;
    auto found = ar->control_index.find(name);
    if (found != ar->control_index.end()) return found->second;
    if (state->warned_controls.insert(name).second) {
        ALOGW("Control '%s' doesn't exist - skipping", name);
    }
    return -1;
}

// Merges `from` into `into`: elements the path set itself are kept, others take `from`'s value
// (so of two referenced paths the later one wins).
void MergeSetting(ParseState* state, const Setting& from, bool own, Path* into) {
    auto known = state->setting_of.find(from.control);
    if (known == state->setting_of.end()) {
        state->setting_of.emplace(from.control, into->settings.size());
        into->settings.push_back(from);
        Setting& added = into->settings.back();
        if (own) {
            added.own = from.set;
        } else {
            added.own.assign(from.values.size(), 0);
        }
        return;
    }
    Setting* target = &into->settings[known->second];
    bool kept = false;
    for (size_t i = 0; i < from.values.size(); ++i) {
        if (from.set[i] == 0) continue;
        if (!own && target->own[i] != 0) {
            kept = true;
            continue;
        }
        target->values[i] = from.values[i];
        target->set[i] = 1;
        if (own) target->own[i] = 1;
    }
    if (kept) {
        ALOGW("Control '%s' already exists in path '%s' - Ignore one in the new sub path",
              state->ar->controls[from.control].name.c_str(), into->name.c_str());
    }
}

void OnCtl(ParseState* state, const XML_Char** attrs) {
    const char* name = Attribute(attrs, "name");
    const char* value = Attribute(attrs, "value");
    const char* id_text = Attribute(attrs, "id");
    if (name == nullptr) return;
    if (value == nullptr) {
        ALOGE("No value specified for ctl %s", name);
        return;
    }
    int id = -1;
    if (id_text != nullptr) {
        char* end = nullptr;
        errno = 0;
        long parsed = std::strtol(id_text, &end, 10);
        if (end == id_text || *end != '\0' || errno == ERANGE || parsed < 0 || parsed > 65535) {
            ALOGW("value id out of range for mixer ctl '%s'", name);
            return;
        }
        id = static_cast<int>(parsed);
    }
    audio_route* ar = state->ar;
    int control = FindControl(state, name);
    if (control < 0) {
        if (state->path_state == PathState::Defining) {
            AddUnique(&state->missing_controls, &ar->paths[state->path].missing_controls, name);
        }
        return;
    }
    Setting setting;
    if (!ParseSetting(ar->controls[control], control, value, id, &setting)) return;
    if (state->path_state == PathState::Defining) {
        MergeSetting(state, setting, true, &ar->paths[state->path]);
        return;
    }
    // An initial value: it becomes the control's reset state and is written at the end of init
    // where it differs from the card.
    Control& target = ar->controls[control];
    for (size_t i = 0; i < setting.values.size(); ++i) {
        if (setting.set[i] != 0) target.target[i] = setting.values[i];
    }
}

void OnPathReference(ParseState* state, const char* name) {
    audio_route* ar = state->ar;
    Path& path = ar->paths[state->path];
    auto found = ar->path_index.find(name);
    if (found == ar->path_index.end()) {
        ALOGW("unable to find sub path '%s'", name);
        AddUnique(&state->missing_paths, &path.missing_paths, name);
        return;
    }
    if (found->second == state->path) return;  // a path naming itself adds nothing
    const Path& sub = ar->paths[found->second];
    for (const Setting& setting : sub.settings) MergeSetting(state, setting, false, &path);
    for (const std::string& missing : sub.missing_controls) {
        AddUnique(&state->missing_controls, &path.missing_controls, missing);
    }
}

void OnPathStart(ParseState* state, const XML_Char** attrs) {
    const char* name = Attribute(attrs, "name");
    if (state->path_state == PathState::Ignored) return;
    if (state->path_state == PathState::Defining) {
        if (name == nullptr) return;
        OnPathReference(state, name);
        return;
    }
    state->path_depth = state->depth;
    if (name == nullptr) {
        ALOGE("Unnamed path!");
        ALOGW("path creation failed, please check if the path exists");
        state->path_state = PathState::Ignored;
        return;
    }
    audio_route* ar = state->ar;
    if (ar->path_index.count(name) != 0) {
        ALOGW("Path name '%s' already exists", name);
        ALOGW("path creation failed, please check if the path exists");
        state->path_state = PathState::Ignored;
        return;
    }
    state->path = static_cast<int>(ar->paths.size());
    ar->paths.emplace_back();
    ar->paths.back().name = name;
    ar->path_index.emplace(name, state->path);
    state->path_state = PathState::Defining;
    state->setting_of.clear();
    state->missing_controls.clear();
    state->missing_paths.clear();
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
        ALOGE("Failed to open %s: %s", path, std::strerror(errno));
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
        ALOGE("Failed to create XML parser");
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
        // The platform library names its default file here, whichever file it was given; the
        // load error keeps the real file, line and column for spkhost's message.
        ALOGE("Error in mixer xml (%s)", "/system/etc/mixer_paths.xml");
        SetLoadError(xml_path, line, column, message);
    }
    XML_ParserFree(parser);
    return ok;
}

}  // namespace spk_route
