#include "installer/Engine.h"

#include "installer/FolderRefusals.h"
#include "installer/OperationSteps.h"
#include "installer/SafePaths.h"
#include "platform/SystemFolders.h"

#include <set>

namespace qv::setup
{

// The record of work under way -----------------------------------------------------------------

namespace
{
// The product key's value that holds the record: its kind on the first line, then a line for each
// folder ("from", "to", "made", "old"), each file ("file") and, once a move's registration moved,
// "moved". Neither a program folder's path nor an installed name holds a line break: install and
// move refuse such a folder, and the payload's names are plain.
constexpr const char* recordValue = "WorkUnderWay";
constexpr const char* fromPrefix = "from ";
constexpr const char* toPrefix = "to ";
constexpr const char* madePrefix = "made ";
constexpr const char* oldPrefix = "old ";
constexpr const char* filePrefix = "file ";
constexpr const char* movedLine = "moved";

const char* const kindNames[] = { "", "install", "move", "uninstall" };

/** The kind a record's first line names, by its index in kindNames; 0 for none of them. */
int kindIndexOf (const juce::String& line)
{
    for (int i = 1; i < (int) std::size (kindNames); ++i)
        if (line == kindNames[i])
            return i;
    return 0;
}

/** The user's home folder, or a folder above it: never an installer's to make or remove, nor a
    program folder. Compared as the file system sees them (folderRelation), whatever the text
    says, so that a link to the home folder, a path through a linked parent that lands on it, a
    link to a folder above it, a bind mount of it, "home/." or "home/x/.." (also while "x" is
    still to be made, which the installer's own folders could make) count too. */
bool isHomeOrAbove (const juce::File& folder)
{
    const auto home = platform::invokingUser().home;
    return home != juce::File()
        && (folderRelation (folder, home) == FolderRelation::same || folderRelation (home, folder) == FolderRelation::inside);
}

/** Why no installation can be in folder, as a record names it; empty when one can. */
juce::String programFolderRefusal (const Engine& engine, const juce::File& folder)
{
    if (! folder.getFullPathName().startsWithChar ('/') || folder.getFullPathName() == "/")
        return "it is no folder a program can be installed in";
    if (isHomeOrAbove (folder))
        return "it is the home folder, or holds it";
    if (! shortcutsCanName (folder))
        return "no shortcut can name it";
    if (managedFolderRefusal (engine, folder).isNotEmpty())
        return "it is, holds or lies in a folder orvek Tornadisk Setup manages";
    return {};
}

const juce::String notMadeHere (": orvek Tornadisk Setup cannot have made it, though the record of a stopped run names it");
} // namespace

juce::String installedPathOf (const juce::ZipFile::ZipEntry& entry)
{
    const auto name = entry.filename.replaceCharacter ('\\', '/');
    if ((name.isNotEmpty() && name.endsWithChar ('/')) || ! name.startsWith ("App/"))
        return {};
    return name.substring (4);
}

std::set<juce::String> Engine::ownNames (const juce::StringArray& listed) const
{
    std::set<juce::String> names { names::manifest, names::setupCopy };
    if (const auto payload = openPayload(); payload != nullptr)
        for (int i = 0; i < payload->zip().getNumEntries(); ++i)
            if (const auto path = installedPathOf (*payload->zip().getEntry (i)); isPlainRelativePath (path))
                names.insert (path);
    for (const auto& path : listed)
        if (isPlainRelativePath (path))
            names.insert (path);
    return names;
}

Engine::WorkRecord Engine::workUnderWay (const juce::StringArray& listed) const
{
    WorkRecord record;
    const auto lines = juce::StringArray::fromLines (keyStore().getValue (productKey() + recordValue));
    if (lines.isEmpty() || lines.joinIntoString ("").isEmpty())
        return record;

    juce::StringArray made, old, files;
    std::set<juce::String> filesSeen;
    for (int i = 1; i < lines.size(); ++i)
    {
        const auto& line = lines[i];
        const auto after = [&line] (const char* prefix) { return line.fromFirstOccurrenceOf (prefix, false, false); };
        if (line.startsWith (fromPrefix))
            record.from = juce::File (after (fromPrefix).startsWithChar ('/') ? after (fromPrefix) : juce::String ("/"));
        else if (line.startsWith (toPrefix))
            record.to = juce::File (after (toPrefix).startsWithChar ('/') ? after (toPrefix) : juce::String ("/"));
        else if (line.startsWith (madePrefix))
            made.add (after (madePrefix));
        else if (line.startsWith (oldPrefix))
            old.add (after (oldPrefix));
        else if (line.startsWith (filePrefix) && filesSeen.insert (after (filePrefix)).second)
            files.add (after (filePrefix));
        else if (line == movedLine)
            record.registrationMoved = true;
    }

    // Its folders: those its kind names, each one an installation can be in (a move's apart).
    const auto kind = (WorkRecord::Kind) kindIndexOf (lines[0]);
    const bool hasFrom = kind == WorkRecord::Kind::move || kind == WorkRecord::Kind::uninstall;
    const bool hasTo = kind == WorkRecord::Kind::install || kind == WorkRecord::Kind::move;
    const auto described = "the record of a stopped " + juce::String (kindNames[(int) kind]) + " "
                         + (hasFrom ? record.from.getFullPathName() : juce::String()) + (hasFrom && hasTo ? " -> " : "")
                         + (hasTo ? record.to.getFullPathName() : juce::String());
    juce::String why;
    if (kind == WorkRecord::Kind::none)
        why = "it is no record of orvek Tornadisk Setup's";
    for (const auto& [needed, folder] : { std::pair { hasFrom, record.from }, std::pair { hasTo, record.to } })
        if (why.isEmpty() && needed)
            if (const auto refusal = programFolderRefusal (*this, folder); refusal.isNotEmpty())
                why = folder.getFullPathName() + ": " + refusal;
    if (why.isEmpty() && kind == WorkRecord::Kind::move && folderRelation (record.to, record.from) != FolderRelation::elsewhere)
        why = "its two folders are one, or one holds the other";
    if (why.isNotEmpty())
    {
        record.refused.add ("dropped " + (kind == WorkRecord::Kind::none ? juce::String ("a record of work under way") : described)
                            + ", and removed nothing: " + why);
        return { WorkRecord::Kind::none, {}, {}, {}, {}, {}, false, record.refused };
    }
    record.kind = kind;

    // Of what it names there, only what this installer can have made.
    const auto names = ownNames (listed);
    for (const auto& path : files)
    {
        if (hasTo && names.count (path) != 0)
            record.files.add (path);
        else
            record.refused.add ("kept " + (hasTo ? record.to.getFullPathName() + "/" : juce::String()) + path + notMadeHere);
    }

    const auto ownFolders = [&record] (const juce::File& programFolder, const juce::StringArray& paths, bool named)
    {
        juce::Array<juce::File> folders;
        std::set<juce::String> kept;
        if (named)
            for (const auto& folder : ownRecordedFolders (programFolder, paths))
                if (! isHomeOrAbove (folder))
                {
                    folders.add (folder);
                    kept.insert (folder.getFullPathName());
                }
        for (const auto& path : paths)
            if (kept.count (juce::File (path.startsWithChar ('/') ? path : juce::String ("/")).getFullPathName()) == 0)
                record.refused.add ("kept " + path + notMadeHere);
        return folders;
    };
    record.foldersMade = ownFolders (record.to, made, hasTo);
    record.oldFolders = ownFolders (record.from, old, hasFrom);
    return record;
}

bool Engine::recordWork (const WorkRecord& record, std::vector<platform::KeyStore::Entry> with) const
{
    // An install's record that names nothing has nothing left to take back; a move's or an
    // uninstall's still tells where the installation is going.
    if (record.kind == WorkRecord::Kind::none || (record.kind == WorkRecord::Kind::install && record.isEmpty() && with.empty()))
        return endWork ({ {}, {}, std::move (with) });

    juce::StringArray lines { kindNames[(int) record.kind] };
    if (record.from != juce::File())
        lines.add (fromPrefix + record.from.getFullPathName());
    if (record.to != juce::File())
        lines.add (toPrefix + record.to.getFullPathName());
    for (const auto& folder : record.foldersMade)
        lines.add (madePrefix + folder.getFullPathName());
    for (const auto& folder : record.oldFolders)
        lines.add (oldPrefix + folder.getFullPathName());
    for (const auto& path : record.files)
        lines.add (filePrefix + path);
    if (record.registrationMoved)
        lines.add (movedLine);

    with.push_back ({ productKey() + recordValue, lines.joinIntoString ("\n") });
    return keyStore().apply ({ {}, {}, std::move (with) });
}

bool Engine::endWork (platform::KeyStore::Change with) const
{
    // With nothing registered and nothing else written, an ended record leaves no product key.
    const auto keys = keyStore();
    with.deletedValues.add (productKey() + recordValue);
    if (with.values.empty() && with.deletedKeys.isEmpty() && ! keys.valueExists (productKey() + "InstallDir"))
        with.deletedKeys.add (productKey().trimCharactersAtEnd ("\\"));
    return keyStore().apply (with);
}

bool Engine::dropRefused (const WorkRecord& record)
{
    log.addArray (record.refused);
    return record.kind != WorkRecord::Kind::none || record.refused.isEmpty() || endWork();
}

} // namespace qv::setup
