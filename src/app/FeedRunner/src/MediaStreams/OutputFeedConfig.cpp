/*
 * Keeps which input feed and which PIDs an output feed uses, read from that feed's properties.xml,
 * and publishes the streams found in the input as an XML program list. setOutputFeedId picks the
 * file and reload has OutputFeedProperties parse it. Later calls to changed compare the file's
 * modification time and reload when it differs. value and setValue then work on the parsed copy in
 * memory, so nothing set there is written back to the file. writeProgramList is separate from that
 * state and reads the streams from the engine's format context.
 */
#include "MediaStreams/OutputFeedConfig.h"

#include "MediaStreams/StreamEngine.h"
#include "dcinema-toolkit/mxml_helpers.h"
#include "dcinema-toolkit/safe_file.h"
#include "mxml-c14n/mxml_c14n.h"
#include "utils/console_log.h"
#include "utils/files.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <fcntl.h>
#include <mxml.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <strings.h>

namespace {

const char *const FEED10_DIR = "/tmp/feeds/10";
const char *const FEED10_ENABLED_NAME = "enabled";
const char *const PROGRAM_LIST = "/tmp/feeds/10/programs_list.xml";
const char *const PROGRAM_LIST_NAME = "programs_list.xml";
const char *const PROGRAM_LIST_TEMPORARY = "programs_list.xml.tmp";
const char *const PROPERTIES_DIR = "/quorin/etc/conf/feeds/out/";

// Whole seconds of the last change, or -1 for an empty path, a missing file or anything but a
// regular file. Since -1 differs from the time of a present file, a file that appears or vanishes
// counts as a change.
int modificationTime(const std::string &path)
{
    struct stat st;
    if (path.empty() || stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    return static_cast<int>(st.st_mtime);
}

// The PID list kind of a value kind (1 Video .. 4 PSI).
int listKind(int kind)
{
    if (kind < 1 || kind > 4)
        throw std::out_of_range("unknown output feed value kind " + std::to_string(kind));
    // List kinds start at 0 in the order of kindOf's names, so Audio, value kind 2, is looked up
    // as 1.
    return kind - 1;
}

}  // namespace

// Matches without regard to case and gives the position in names, so "audio" gives 1. A null or
// unknown text gives -1, which listKind never returns, so such an entry stays in the list but is
// never found.
int OutputFeedProperties::kindOf(const char *text)
{
    static const char *const names[] = {"Video", "Audio", "Subtitle", "PSI"};
    for (int i = 0; text && i < 4; ++i)
        if (strcasecmp(text, names[i]) == 0)
            return i;
    return -1;
}

namespace {

// The first OutputFeed in document order, the top node included: a document without an
// XML declaration loads with its document element as the top node.
mxml_node_t *firstOutputFeed(mxml_node_t *tree)
{
    // mxmlFindElement starts behind the node it is given, so the top node needs this test of its
    // own.
    if (mxmlGetType(tree) == MXML_ELEMENT && strcmp(mxmlGetElement(tree), "OutputFeed") == 0)
        return tree;
    return mxmlFindElement(tree, tree, "OutputFeed", nullptr, nullptr, MXML_DESCEND);
}

}  // namespace

// Replaces the feed id and the PID list with what the file at path holds now, unless its time is
// the one seen last. A file that is gone or lacks the expected elements leaves inputFeedId at -1
// and the list empty, not the earlier values.
void OutputFeedProperties::parse()
{
    int m = modificationTime(path);
    if (m == modified)
        return;
    // Noted before the file is read, so a document that fails to load is not tried again until its
    // time changes.
    modified = m;
    mxml_node_t *properties = nullptr;
    if (FILE *file = safe_file_fopen_read(path)) {  // regular files only, never waited on
        mxml_node_t *tree = mxmlLoadFile(nullptr, file, nullptr);
        fclose(file);
        mxml_node_t *feed = tree ? firstOutputFeed(tree) : nullptr;
        // MXML_DESCEND_FIRST looks at direct children only, so a properties element nested deeper
        // is not taken.
        properties = feed ? mxmlFindElement(feed, feed, "properties", nullptr, nullptr, MXML_DESCEND_FIRST) : nullptr;
        // Taken out of the tree first, because mxmlDelete frees everything still below the node.
        // The detached element is freed on its own at the end.
        if (properties)
            mxmlRemove(properties);
        mxmlDelete(tree);
    }
    pids.clear();
    inputFeedId = properties ? mxml_int_from_child(properties, "inputFeedId") : -1;
    mxml_node_t *list = properties ? mxmlFindElement(properties, properties, "pidFilterList", nullptr, nullptr,
                                                     MXML_DESCEND_FIRST)
                                   : nullptr;
    // Filters go in at the front of the list and value takes the first match, so of two Audio
    // filters with PIDs 100 and 200, in that order, 200 is the one used.
    for (mxml_node_t *filter = list ? mxmlGetFirstChild(list) : nullptr; filter; filter = mxmlGetNextSibling(filter)) {
        if (mxmlGetType(filter) != MXML_ELEMENT || strcmp(mxmlGetElement(filter), "pidFilter") != 0)
            continue;
        mxml_node_t *type = mxmlFindElement(filter, filter, "type", nullptr, nullptr, MXML_DESCEND_FIRST);
        if (!type)
            continue;
        // A type without text is no known kind.
        pids.push_front({kindOf(get_string_from_child(type)), mxml_int_from_child(filter, "pid")});
    }
    mxmlDelete(properties);
}

// Made at the first call and shared by the whole process.
OutputFeedConfig &OutputFeedConfig::instance()
{
    static OutputFeedConfig config;
    return config;
}

void OutputFeedConfig::clear() { *this = OutputFeedConfig(); }

// Loads the new feed's properties at once. A negative id is stored, but reload then leaves the
// loaded values alone.
int OutputFeedConfig::setOutputFeedId(int id)
{
    m_output_feed_id = id;
    reload();
    return id;
}

bool OutputFeedConfig::feedMode() const { return m_output_feed_id >= 0 || m_input_feed_id >= 0; }

// Kind 0 is the input feed id and 1 to 4 are PIDs by list kind. A kind with no entry gives -1,
// while one outside 0 to 4 throws std::out_of_range.
int OutputFeedConfig::value(int kind) const
{
    if (kind == 0)
        return m_properties.inputFeedId;
    int wanted = listKind(kind);
    for (const auto &entry : m_properties.pids)
        if (entry.kind == wanted)
            return entry.pid;
    return -1;
}

// Changes the entry that value would find, or adds one when the kind has none. Kinds below 0 are
// refused by listKind, and PSI, kind 4, can be read but not set.
void OutputFeedConfig::setValue(int kind, int v)
{
    if (kind == 0) {
        m_properties.inputFeedId = v;
        return;
    }
    if (kind > 3)
        throw std::out_of_range("unknown output feed value kind " + std::to_string(kind));
    int wanted = listKind(kind);
    for (auto &entry : m_properties.pids)
        if (entry.kind == wanted) {
            entry.pid = v;
            return;
        }
    m_properties.pids.push_front({wanted, v});
}

// Builds the path from the id, so 3 gives /quorin/etc/conf/feeds/out/3/properties.xml, and hands
// it to m_properties, whose parse reads from its own fixed-size copy.
void OutputFeedConfig::reload()
{
    if (m_output_feed_id < 0)
        return;
    m_properties_path = PROPERTIES_DIR + std::to_string(m_output_feed_id) + "/properties.xml";
    snprintf(m_properties.path, sizeof m_properties.path, "%s", m_properties_path.c_str());
    int m = modificationTime(m_properties_path);
    if (m != m_last_modified) {
        m_properties.parse();
        m_last_modified = m;
    }
}

bool OutputFeedConfig::changed()
{
    int m = modificationTime(m_properties_path);
    if (m == m_last_modified)
        return false;
    reload();
    return true;
}

// Adds a child element holding one text. The parent owns it, so deleting the document frees it
// too.
static mxml_node_t *addValue(mxml_node_t *parent, const char *name, const std::string &text)
{
    mxml_node_t *element = mxmlNewElement(parent, name);
    mxmlNewText(element, 0, text.c_str());
    return element;
}

// Writes the list to a temporary file and renames it into place, so a reader opens either the
// former list or the complete new one. The fixed pat and pmt values frame one elt for each stream
// of the engine, and without a format context the list has no elt at all.
void writeProgramList(StreamEngine &engine)
{
    // /tmp/feeds is shared: feed 10's directory is made (as `mkdir_recursive` does) and then
    // opened once, with no link followed at any component, and every file below is made,
    // renamed and removed inside that directory, so that nothing lands where a link another
    // user put at /tmp/feeds, or put there later, points. The temporary file is made anew as
    // this process's own, so that the list renamed from it is never another user's file.
    const int directory = safe_file_open_directory(FEED10_DIR, 1, 0755);
    if (directory >= 0)
        safe_file_replace_at(directory, FEED10_ENABLED_NAME, 0644, "1", 1);
    console_log_print(nullptr, 3, "Dumping TS content to: %s\n", PROGRAM_LIST);
    FILE *file = nullptr;
    const int fd = directory >= 0 ? safe_file_create_at(directory, PROGRAM_LIST_TEMPORARY, O_RDWR, 0644) : -1;
    if (fd >= 0 && !(file = fdopen(fd, "w+"))) {
        // close may overwrite errno, and the log line below needs the reason fdopen failed.
        const int error = errno;
        close(fd);
        errno = error;
    }
    if (!file) {
        console_log_print(nullptr, 0, "Could not open file : '%s' to dump the program list: %s\n", PROGRAM_LIST,
                          strerror(errno));
        if (directory >= 0)
            close(directory);
        return;
    }
    // Mini-XML writes a top element with this name as the XML declaration, and the content hangs
    // below it.
    mxml_node_t *document = mxmlNewElement(MXML_NO_PARENT, "?xml version=\"1.0\"?");
    mxml_node_t *content = mxmlNewElement(document, "feeds_content");
    mxml_node_t *pat = mxmlNewElement(content, "pat");
    addValue(pat, "ts_id", "1011");
    addValue(pat, "version", "42");
    mxml_node_t *pmt = mxmlNewElement(pat, "pmt");
    addValue(pmt, "pid", "1");
    addValue(pmt, "program_name", "Generic Flumerix Program");
    addValue(pmt, "program_number", "1");
    addValue(pmt, "provider_name", "Generic Flumerix Provider");
    mxml_node_t *version = mxmlNewElement(pmt, "pmt_version");
    addValue(version, "version", "1");
    addValue(version, "pcr_id", "4200");
    AVFormatContext *format = engine.formatContext;
    for (unsigned i = 0; format && i < format->nb_streams; ++i) {
        AVStream *st = format->streams[i];
        enum AVMediaType kind = st->codecpar->codec_type;
        const char *typeId = "0", *type = "Unknown";
        std::string title = "Not supported";
        if (kind == AVMEDIA_TYPE_VIDEO || kind == AVMEDIA_TYPE_AUDIO || kind == AVMEDIA_TYPE_SUBTITLE) {
            typeId = kind == AVMEDIA_TYPE_VIDEO ? "1" : kind == AVMEDIA_TYPE_AUDIO ? "3" : "6";
            type = kind == AVMEDIA_TYPE_VIDEO ? "Video" : kind == AVMEDIA_TYPE_AUDIO ? "Audio" : "Subtitle";
            // A temporary codec context is needed because avcodec_string describes a context, not
            // stream parameters. If it cannot be made or filled, the title stays empty and the
            // stream is still listed.
            char text[260] = {};
            AVCodecContext *context = avcodec_alloc_context3(nullptr);
            if (context && avcodec_parameters_to_context(context, st->codecpar) >= 0)
                avcodec_string(text, sizeof text, context, 0);
            avcodec_free_context(&context);
            title = text;
        }
        mxml_node_t *elt = mxmlNewElement(version, "elt");
        // For MPEG-TS input libavformat puts the stream's PID in id.
        addValue(elt, "pid", std::to_string(st->id));
        addValue(elt, "type_id", typeId);
        addValue(elt, "title", title);
        addValue(elt, "type", type);
    }
    // A list that could not be written whole does not replace the one readers have.
    errno = 0;
    bool written = mxml_save_file_commented(document, file, mxml_formatter) == 0 && fflush(file) == 0;
    int error = errno;
    // Closing can still report a failed write, so it counts too. An error from an earlier step is
    // kept, as it is nearer the cause.
    if (fclose(file) != 0 && written) {
        written = false;
        error = errno;
    }
    mxmlDelete(document);
    if (written && renameat(directory, PROGRAM_LIST_TEMPORARY, directory, PROGRAM_LIST_NAME) == 0) {
        close(directory);
        return;
    }
    // written is still true here only when the rename failed, so errno holds that call's reason.
    if (written)
        error = errno;
    console_log_print(nullptr, 0, "Could not write file : '%s' to dump the program list: %s\n", PROGRAM_LIST,
                      strerror(error ? error : EIO));
    // Leaves no partial list behind, and must come before the directory descriptor is closed.
    unlinkat(directory, PROGRAM_LIST_TEMPORARY, 0);
    close(directory);
}
