/*
 * Exercises the host's icon library through its commands. Files go up on the upload channel, come
 * back whole through saf:geticon, give their time through sa:icontime, and are listed in batches
 * by sa:starticon and then sa:nexticon. Small icon files are built in memory, so a test can spoil
 * a single field. The listing is walked as a client would walk it, and the place reached belongs
 * to the session that asked.
 */
#include "AgentFixture.h"

#include "records/Bytes.h"
#include "records/OleDate.h"

#include <ctime>

using agent::Channel;
using agent::Request;

namespace {
// A one-image icon file: ICONDIR, one entry, then the image bytes.
std::string icoFile(std::size_t imageBytes = 40, int count = 1)
{
    // Zero filling leaves the reserved word at 0, as a valid file needs. One image gives a 22-byte
    // header, no image just the first 6 bytes.
    std::string f(6 + 16 * static_cast<std::size_t>(count), '\0');
    bytes::putI16(&f[2], 1);
    bytes::putI16(&f[4], static_cast<std::int16_t>(count));
    for (int i = 0; i < count; ++i) {
        char* e = &f[6 + 16 * static_cast<std::size_t>(i)];
        e[0] = 32;
        e[1] = 32;
        bytes::putI32(e + 8, static_cast<std::int32_t>(imageBytes));
        // The offset is the header's size, since f has not grown yet: 22 for one image, so the
        // default 40 image bytes end the file at 62.
        bytes::putI32(e + 12, static_cast<std::int32_t>(f.size()));
    }
    return f + std::string(imageBytes * static_cast<std::size_t>(count), '\x11');
}

// The editor's reading of one batch: names end at TAB; the walk stops at "!" or
// at the last character, which is not collected.
bool parseBatch(const std::string& reply, std::vector<std::string>& names)
{
    std::string name;
    std::size_t i = 0;
    for (; i < reply.size(); ++i) {
        // The stop test comes before the character is taken, so neither the "!" nor a closing
        // character can end up in a name. "A.ICO\tB.ICO!" gives two names.
        if (reply[i] == '!' || i + 1 == reply.size())
            break;
        if (reply[i] == '\t') {
            names.push_back(name);
            name.clear();
        } else {
            name += reply[i];
        }
    }
    // The last name has no TAB collected behind it, so it is added here; an empty reply adds
    // nothing.
    if (!name.empty())
        names.push_back(name);
    // True means the list is complete; false means another batch has to be asked for.
    return i < reply.size() && reply[i] == '!';
}
} // namespace

class IconTest : public AgentFixture
{
protected:
    std::string upload(const std::string& name, const std::string& content)
    {
        return m_agent->handle(m_session, Request{Channel::Upload, "saf:uploadicon", content, -1, name}).text;
    }
    // Loads the list the way the icon library window does; returns the requests made.
    int loadList(std::vector<std::string>& names, agent::SessionId session = 0)
    {
        std::string reply = requestText("sa:starticon", session);
        int requests = 1;
        while (!reply.empty()) {
            // parseBatch runs first, so the names of a batch are kept even when the limit is
            // reached. The limit of 20 requests keeps a host that never sends "!" from hanging the
            // test.
            if (parseBatch(reply, names) || requests == 20)
                break;
            reply = requestText("sa:nexticon", session);
            ++requests;
        }
        return requests;
    }
};

TEST_F(IconTest, UploadStoresUnderTheUpperCaseNameWithTheCurrentTime)
{
    // Taken before the upload, so it is a lower bound for the stored time whatever second the
    // upload falls in.
    const auto before = static_cast<std::int64_t>(std::time(nullptr));
    ASSERT_EQ(upload("smile.ico", icoFile()), "Icon uploaded");
    const auto file = requestFile("saf:geticon SMILE.ICO");
    ASSERT_TRUE(file);
    EXPECT_EQ(file->fileBytes, icoFile());
    EXPECT_GE(file->fileTime, before);
    const auto time = requestRecord("sa:icontime smile.ico", 8);
    ASSERT_TRUE(time);
    // Both commands must report the same second, so the conversion to an OLE date and back may not
    // lose one.
    EXPECT_EQ(UnixSecondsFromOleDate(IconTimeRecord::decode(time->data()).date), std::optional(file->fileTime));

    // A second upload of the same name replaces the content.
    ASSERT_EQ(upload("SMILE.ICO", icoFile(80)), "Icon uploaded");
    EXPECT_EQ(requestFile("saf:geticon SMILE.ICO")->fileBytes, icoFile(80));
    EXPECT_FALSE(requestFile("saf:geticon OTHER.ICO"));
    EXPECT_FALSE(requestRecord("sa:icontime OTHER.ICO", 8));
    EXPECT_FALSE(requestRecord("sa:icontime SMILE.ICO", 4));
}

TEST_F(IconTest, UploadRefusesBadNamesAndContent)
{
    std::string badReserved = icoFile();
    badReserved[0] = 1;
    std::string cursor = icoFile();
    cursor[2] = 2;
    std::string outside = icoFile();
    // Byte 18 starts the first entry's offset field; 5000 lies far beyond the end of the 62-byte
    // file.
    bytes::putI32(&outside[6 + 12], 5000);
    std::string overTable = icoFile(40, 1);
    bytes::putI16(&overTable[4], 3);
    const struct
    {
        const char* label;
        std::string name;
        std::string content;
        std::string reply;
    } cases[] = {
        {"no extension", "SMILE", icoFile(), "Invalid icon file name (1 to 8 of A-Z 0-9 - _, then .ICO)"},
        {"other extension", "SMILE.BMP", icoFile(), "Invalid icon file name (1 to 8 of A-Z 0-9 - _, then .ICO)"},
        {"long name", "NINECHARS.ICO", icoFile(), "Invalid icon file name (1 to 8 of A-Z 0-9 - _, then .ICO)"},
        {"path", "..\\X.ICO", icoFile(), "Invalid icon file name (1 to 8 of A-Z 0-9 - _, then .ICO)"},
        {"batch syntax", "A!B.ICO", icoFile(), "Invalid icon file name (1 to 8 of A-Z 0-9 - _, then .ICO)"},
        {"empty file", "X.ICO", "", "Not an icon file"},
        {"reserved word", "X.ICO", badReserved, "Not an icon file"},
        {"cursor file", "X.ICO", cursor, "Not an icon file"},
        {"no images", "X.ICO", icoFile(40, 0), "Icon file holds no images"},
        {"image outside the file", "X.ICO", outside, "Icon file is damaged"},
        {"table outside the file", "X.ICO", overTable, "Icon file is damaged"},
        {"too large", "X.ICO", icoFile(70 * 1024), "Icon file is larger than 64 KB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload(c.name, c.content), c.reply) << c.label;
    // No refused upload may leave an entry in the list.
    EXPECT_EQ(requestText("sa:starticon"), "");
}

TEST_F(IconTest, BatchesReadBackAsEveryNameInOrder)
{
    std::vector<std::string> names;
    EXPECT_EQ(loadList(names), 1);
    EXPECT_TRUE(names.empty()) << "an empty library answers with an empty first batch";

    for (const char* n : {"C.ICO", "A.ICO", "B.ICO"})
        ASSERT_EQ(upload(n, icoFile()), "Icon uploaded");
    EXPECT_EQ(requestText("sa:starticon"), "A.ICO\tB.ICO\tC.ICO!");

    // The numbers all have four digits, I1000 to I1129, so text order and number order agree.
    for (int i = 0; i < 130; ++i)
        ASSERT_EQ(upload(numbered("I", 1000 + i) + ".ICO", icoFile()), "Icon uploaded");
    names.clear();
    // The 133 names no longer fit in one reply. The walk must take exactly three requests and lose
    // or repeat no name where the batches join.
    EXPECT_EQ(loadList(names), 3);
    ASSERT_EQ(names.size(), 133u);
    EXPECT_EQ(names.front(), "A.ICO");
    EXPECT_EQ(names.back(), "I1129.ICO");
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
}

TEST_F(IconTest, EachSessionKeepsItsOwnPlaceInTheBatches)
{
    for (int i = 0; i < 70; ++i)
        ASSERT_EQ(upload(numbered("I", 100 + i) + ".ICO", icoFile()), "Icon uploaded");
    const auto other = m_agent->openSession("GUEST");
    const std::string first = requestText("sa:starticon");
    EXPECT_EQ(requestText("sa:starticon", other), first);
    const std::string second = requestText("sa:nexticon");
    EXPECT_EQ(second.back(), '!');
    // A place shared by both sessions would already stand past the second batch here, and this
    // reply would be empty.
    EXPECT_EQ(requestText("sa:nexticon", other), second);
    EXPECT_EQ(requestText("sa:nexticon"), "");
    EXPECT_EQ(requestText("sa:starticon extra"), "");
}

TEST_F(IconTest, RepliesReadAsDataNeverCarryAnExplanation)
{
    // The editor reads these replies as icon names or as a directory, so even a
    // refusal must come back empty rather than as words.
    const agent::SessionId ended = m_agent->openSession("gone");
    m_agent->closeSession(ended);
    struct Case
    {
        std::string command;
        // Zero stands for the fixture's own open session, which the loop below fills in.
        agent::SessionId session;
    };
    const Case cases[] = {
        {"(h=n)saul:FILEDLG.I;key\x85", 0}, // a byte the host set does not print
        {"(h=n)saul:FILEDLG.I;iconup", ended},
        {"sa:starticon", ended},
        {"sa:nexticon", ended},
        {"sa:starticon extra", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(requestText(c.command, c.session ? c.session : m_session), "") << c.command;
    EXPECT_NE(requestText("sa:checkpage ANOPE", ended), "") << "other replies still explain";
}
