// The messages of a run, each ended by the console's line end.
#include "tool/Messages.h"

#include "core/process/Print.h"

using namespace nxCore;

namespace {

String Sentence(const LeftCopy& copy) {
    const char* path = copy.Path.GetString();
    switch (copy.What) {
    case LeftCopy::Kind::EarlierContentFileNew:
        return String::Format(" A save left a copy of the earlier content in '%s'; the file holds the new "
                              "content that save wrote.",
                              path);
    case LeftCopy::Kind::EarlierContentFileMissing:
        return String::Format(
            " A save that did not finish left a copy of the earlier content in '%s'; the file is missing.",
            path);
    case LeftCopy::Kind::EarlierContentFileUnknown:
        break;
    case LeftCopy::Kind::NewContent:
        return String::Format(" A save that did not finish left its new content in '%s'.", path);
    }
    return String::Format(
        " A save that did not finish left a copy of the earlier content in '%s'; the file may "
        "be incomplete or changed since.",
        path);
}

// One sentence per copy, each beginning with a blank, to follow the message on its line.
String CopySentences(const Array<LeftCopy>& copies) {
    String sentences;
    for (const LeftCopy& copy : copies)
        sentences.Append(Sentence(copy));
    return sentences;
}

} // namespace

int ReportOutcome(HostsUpdate outcome, const String& path, const Array<LeftCopy>& copies) {
    const char* shown = path.GetString();
    const String copy = CopySentences(copies);
    const char* also = copy.GetString() ? copy.GetString() : "";
    switch (outcome) {
    case HostsUpdate::Unreadable:
        Print("Can't read hosts file '%s'.%s%s", shown, also, ConsoleLineEnd);
        return -1;
    case HostsUpdate::NotText:
        Print("Hosts file '%s' is not 8-bit text and was left unchanged.%s%s", shown, also, ConsoleLineEnd);
        return -1;
    case HostsUpdate::Unchanged:
        Print("No changes to %s required.%s%s", shown, also, ConsoleLineEnd);
        return 0;
    case HostsUpdate::Updated:
        Print("Hosts file %s updated.%s%s", shown, also, ConsoleLineEnd);
        return 0;
    case HostsUpdate::WouldUpdate:
        Print("Hosts file %s would be updated.%s%s", shown, also, ConsoleLineEnd);
        return 1;
    case HostsUpdate::Damaged:
        // The copy of the old content, when the save could make one, is what the next sentence names.
        Print("Can't write hosts file '%s', and it could not be put back as it was.%s%s", shown, also,
              ConsoleLineEnd);
        return -1;
    case HostsUpdate::Unwritable:
        break;
    }
    Print("Can't write hosts file '%s'.%s%s", shown, also, ConsoleLineEnd);
    return -1;
}

void ReportChanges(const TextChanges& changes) {
    for (const LineChange& change : changes.Lines) {
        const char* field = change.OldField.GetLength() > 0 ? change.OldField.GetString() : "(no address)";
        const char* source = change.Candidate.GetLength() > 0 ? change.Candidate.GetString()
                             : change.HadCandidates           ? "no candidate resolved"
                                                              : "no candidates";
        Print("line %d: %s -> %s (%s)%s", change.Number, field, change.NewAddress.GetString(), source,
              ConsoleLineEnd);
    }
    if (changes.LineEnds)
        Print("line ends made CR LF%s", ConsoleLineEnd);
}
