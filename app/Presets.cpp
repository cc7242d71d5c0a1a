#include "app/Presets.h"

#include "app/EmbeddedResources.h"
#include "engine/ParamTable.h"
#include "platform/RegularFile.h"
#include "platform/SafeDocument.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>

namespace qv
{
namespace
{
const juce::String presetExtension (".qvpreset");
const juce::String categorySeparator (" - ");

bool hasPresetExtension (const juce::String& fileName)
{
    return fileName.endsWithIgnoreCase (presetExtension);
}

int compareUtf8Bytes (const juce::String& a, const juce::String& b)
{
    return std::strcmp (a.toRawUTF8(), b.toRawUTF8());
}

bool comesBefore (const PresetEntry& a, const PresetEntry& b)
{
    if (a.factory != b.factory)
        return a.factory;

    if (const auto byCategory = compareUtf8Bytes (a.category, b.category); byCategory != 0)
        return byCategory < 0;

    return compareUtf8Bytes (a.name, b.name) < 0;
}

/** "Hook Cuts - Word Cut-Up.qvpreset" is the preset Word Cut-Up of category Hook Cuts. */
PresetEntry factoryEntry (const juce::String& fileName, const char* resourceName)
{
    const auto base = fileName.containsChar ('.') ? fileName.upToLastOccurrenceOf (".", false, false) : fileName;
    const auto split = base.indexOf (categorySeparator);

    PresetEntry entry;
    entry.factory = true;
    entry.resourceName = resourceName;
    entry.category = (split < 0 ? base : base.substring (0, split)).trim();
    entry.name = split < 0 ? juce::String() : base.substring (split + categorySeparator.length()).trim();
    return entry;
}

void addFactoryPresets (std::vector<PresetEntry>& out)
{
    for (int i = 0; i < EmbeddedResources::namedResourceListSize; ++i)
    {
        const juce::String fileName (EmbeddedResources::sourceFileNames[i]);

        if (hasPresetExtension (fileName))
            out.push_back (factoryEntry (fileName, EmbeddedResources::namedResourceList[i]));
    }
}

/** The folder's real path, with every link resolved; empty when it cannot be resolved. */
std::string realPathOf (const juce::File& folder)
{
    std::error_code error;
    const auto path = std::filesystem::canonical (folder.getFullPathName().toStdString(), error);
    return error ? std::string() : path.string();
}

/** The bytes of a preset file read for the name it keeps: far more than the XML declaration and
    the root's start tag take as the program writes them (a name of 255 bytes, every character
    escaped, is about 1,600). */
constexpr int presetHeadBytes = 4096;

/** Where the root element's start tag ends in the bytes (the index of its '>'), after an
    optional byte-order mark, white space, an XML declaration and comments; -1 when the bytes
    hold anything else first or the tag does not end within them. Attribute values may hold '>'. */
int rootStartTagEnd (const char* bytes, int size)
{
    const std::string_view text (bytes, (size_t) size);
    size_t i = text.starts_with ("\xEF\xBB\xBF") ? 3 : 0;
    for (;;)
    {
        while (i < text.size() && juce::CharacterFunctions::isWhitespace ((juce::juce_wchar) (unsigned char) text[i]))
            ++i;
        const auto rest = text.substr (std::min (i, text.size()));
        const auto skipPast = [&] (std::string_view end)
        {
            const auto at = rest.find (end);
            return at == std::string_view::npos ? std::string_view::npos : i + at + end.size();
        };
        if (rest.starts_with ("<?") || rest.starts_with ("<!--"))
        {
            i = skipPast (rest.starts_with ("<?") ? "?>" : "-->");
            if (i == std::string_view::npos)
                return -1;
            continue;
        }
        if (! rest.starts_with ("<") || rest.starts_with ("<!"))
            return -1;
        break;
    }

    char quote = 0;
    for (; i < text.size(); ++i)
    {
        const auto c = text[i];
        if (quote != 0)
            quote = c == quote ? 0 : quote;
        else if (c == '"' || c == '\'')
            quote = c;
        else if (c == '>')
            return (int) i;
    }
    return -1;
}

/** The name a user preset is listed by: the "name" its root element keeps, read from the start
    of a regular file only (a FIFO or device is never waited for) and checked and parsed as any
    document is (platform/SafeDocument.h); a file whose start is not so plain (another encoding,
    a DOCTYPE) is read whole as a load reads it (storedPresetName). The file's name when it keeps
    no name or is no preset. */
juce::String listedPresetName (const juce::File& file)
{
    const auto fileName = file.getFileNameWithoutExtension();
    const auto stream = platform::openRegularFile (file);
    if (stream == nullptr)
        return fileName;

    char head[presetHeadBytes];
    const auto got = stream->read (head, presetHeadBytes);
    const auto end = got > 0 ? rootStartTagEnd (head, got) : -1;
    if (end < 0)
        return got > 0 ? storedPresetName (file).value_or (fileName) : fileName;

    // The start tag alone, closed, is a whole document of the root and its attributes.
    auto tag = std::string (head, (size_t) end);
    if (! tag.ends_with ("/"))
        tag += '/';
    tag += '>';
    const auto decoded = platform::decodeDocumentText (tag.data(), tag.size());
    const auto root = decoded.failure == platform::DocumentFailure::none ? platform::parseXmlText (decoded.text) : nullptr;
    if (root == nullptr || ! root->hasTagName ("QVTornadiskPreset"))
        return fileName;

    const auto name = root->getStringAttribute ("name");
    return name.isNotEmpty() ? name : fileName;
}

/** Two user presets of one category listed by one name (copies, or a file whose name is the name
    another keeps inside) are told apart by their files, as "Cuts 1  [User/Cuts 1 (3).qvpreset]",
    so every entry names the file it loads. */
void tellSameNamesApart (std::vector<PresetEntry>& presets, const juce::File& userFolder)
{
    std::map<std::pair<std::string, std::string>, int> uses;
    for (const auto& p : presets)
        if (! p.factory)
            ++uses[{ p.category.toStdString(), p.name.toStdString() }];

    for (auto& p : presets)
        if (! p.factory && uses[{ p.category.toStdString(), p.name.toStdString() }] > 1)
            p.name << "  [" << p.file.getRelativePathFrom (userFolder) << "]";
}

/** How far the walk goes: folders below the preset folder, and folders in all. */
constexpr int deepestFolder = 16;
constexpr std::size_t mostFolders = 4096;

/** What one walk of the user folder shares: the folder's real path, which every link must stay
    inside, and the real paths of the folders already walked. */
struct PresetWalk
{
    std::string root;
    std::set<std::string> visited;

    /** A link counts only when it leads to a place inside the preset folder. */
    bool staysInside (const juce::File& child) const
    {
        if (! child.isSymbolicLink())
            return true;

        const auto target = realPathOf (child);
        return target == root || (target.size() > root.size() && target.compare (0, root.size(), root) == 0
                                  && (root.back() == '/' || target[root.size()] == '/'));
    }
};

/** Walks one folder and, depth first, its sub-folders (hidden ones too), up to deepestFolder
    levels and mostFolders folders. Links that lead out of the preset folder are skipped; a folder
    reached a second time, as through a link that points back up the tree, is skipped, so link
    loops end. */
void addUserPresets (const juce::File& folder, const juce::String& category, int depth, PresetWalk& walk,
                     std::vector<PresetEntry>& out)
{
    const auto realPath = realPathOf (folder);
    if (realPath.empty() || walk.visited.size() >= mostFolders || ! walk.visited.insert (realPath).second)
        return;

    auto children = folder.findChildFiles (juce::File::findFilesAndDirectories, false, "*",
                                           juce::File::FollowSymlinks::yes);
    std::sort (children.begin(), children.end(), [] (const juce::File& a, const juce::File& b)
    {
        return compareUtf8Bytes (a.getFileName(), b.getFileName()) < 0;
    });

    for (const auto& child : children)
    {
        if (! walk.staysInside (child))
            continue;

        if (child.isDirectory())
        {
            if (depth < deepestFolder)
                addUserPresets (child, child.getFileName(), depth + 1, walk, out);
        }
        else if (hasPresetExtension (child.getFileName()))
        {
            out.push_back ({ listedPresetName (child), category, false, child, {} });
        }
    }
}
} // namespace

std::optional<juce::String> storedPresetName (const juce::File& file)
{
    const auto root = platform::readXmlDocument (file, maximumPresetFileBytes).xml;
    if (root == nullptr || ! root->hasTagName ("QVTornadiskPreset"))
        return std::nullopt;

    const auto name = root->getStringAttribute ("name");
    return name.isNotEmpty() ? name : file.getFileNameWithoutExtension();
}

juce::StringArray presetCategories()
{
    return { "Auto", "Hook Cuts", "Vocal Cuts", "Classic Vinyl", "Fast Cuts",
             "Slow Cuts", "Experimental", "Random Performance", "Slicer Starter" };
}

bool isPresetParameter (int paramIndex)
{
    if (! isParamIndex (paramIndex))
        return false;

    const std::string_view id (paramTable()[paramIndex].idText);

    if (id.starts_with ("gen."))
        return id != "gen.startOffset";

    return id.starts_with ("slicer.") || id.starts_with ("auto.") || id.starts_with ("fx.")
        || id.ends_with (".drive") || id.ends_with (".crush") || id.ends_with (".echo") || id.ends_with (".verb");
}

std::vector<PresetEntry> listPresets (const juce::File& userFolder)
{
    std::vector<PresetEntry> presets;
    addFactoryPresets (presets);

    if (userFolder != juce::File() && userFolder.isDirectory())
    {
        PresetWalk walk { realPathOf (userFolder), {} };
        if (! walk.root.empty())
            addUserPresets (userFolder, "User", 0, walk, presets);
        tellSameNamesApart (presets, userFolder);
    }

    std::stable_sort (presets.begin(), presets.end(), comesBefore);
    return presets;
}
} // namespace qv
