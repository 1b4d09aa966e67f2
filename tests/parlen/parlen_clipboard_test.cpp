// libParlen.so's clipboard, temporary images, file keys and chooser through
// the test browser, under a private X server: PNG images put on the
// CLIPBOARD by xclip (small, and several MB so INCR is used), file lists as
// text/uri-list, a chooser named by VORLA_FILE_CHOOSER, and an upload of a
// file by its key to a recording server on 127.0.0.75-79 port 80.
#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <functional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "tests/parlen/page.h"
#include "tests/parlen/recorder.h"

namespace {

using nphost::int32Variant;
using nphost::objectVariant;
using nphost::stringVariant;
using page::run;

// xclip serves the selection from a background child until another owner
// takes it.
void putOnClipboard(const std::string& type, const std::string& file)
{
    // The assertion leaves only this helper, not the calling test, so the tests go on to check
    // what the clipboard answers instead of relying on this call alone.
    ASSERT_EQ(run({"xclip", "-selection", "clipboard", "-t", type, "-i", file}), 0);
}

// A folder that cannot be opened gives an empty set. The first snapshot of the image folder can
// therefore be taken before the library has made that folder.
std::set<std::string> filesIn(const std::string& dir)
{
    std::set<std::string> names;
    if (DIR* d = opendir(dir.c_str())) {
        while (dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.insert(name);
        }
        closedir(d);
    }
    return names;
}

// Number of pixels in which two images differ (-1 when they cannot be
// compared); compare prints the count on stderr.
long differingPixels(const std::string& a, const std::string& b, const std::string& scratch)
{
    const std::string count = scratch + "/ae.txt";
    const int code = run({"/usr/bin/compare", "-metric", "AE", a, b, "null:"}, "/dev/null",
                         "/dev/null", count);
    const std::string text = page::readFile(count);
    // compare exits with 0 for equal images and 1 for differing ones, and both come with a count.
    // Any other code, or no output, means that nothing was compared, which must not pass for a
    // count of 0.
    if ((code != 0 && code != 1) || text.empty())
        return -1;
    // atol stops at the first character that is no digit, so an output such as "12 (0.004)" gives
    // 12.
    return std::atol(text.c_str());
}

// Works on bytes, not characters: a space becomes %20 and a two-byte UTF-8 letter becomes two
// escapes. The loop variable is unsigned because isalnum is undefined for negative values and the
// shift below would give a negative index.
std::string percentEncode(const std::string& path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '/' || c == '.' || c == '-' || c == '_') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // For the byte 0xC3 the high half is 12 and gives 'C', the low half is 3 and gives
            // '3', so the output is %C3.
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

class ClipboardTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        folder = page::makeTempFolder("clip");
        ASSERT_FALSE(folder.empty());
        imageFolder = page::tmpDir() + "/com.halvane.parlenplugins";
        // XDG_DATA_HOME must be set in the environment, since a std::string cannot be built from
        // the null pointer that getenv returns otherwise.
        logFolder = std::string(std::getenv("XDG_DATA_HOME")) + "/Vorla/log/";
        p = std::make_unique<page::Page>(std::string(),
                                         nphost::PluginInstance::Attributes{{"data-log-file", "clip.log"}});
        ASSERT_TRUE(p->ready());
        capture = p->create("CreateScreenCapture");
        up = p->create("CreateUploader");
        ASSERT_NE(capture, nullptr);
        ASSERT_NE(up, nullptr);
    }
    void TearDown() override
    {
        // The faults are read while the page still exists, because the host is part of it. The
        // message is evaluated only when the check fails, so front() is not called on an empty
        // list.
        const auto faults = p->host.faults();
        EXPECT_TRUE(faults.empty()) << faults.front();
        p.reset();
    }

    // size and fill are passed to ImageMagick as they are, for example "64x48" and
    // "gradient:red-blue". The check is an EXPECT because an ASSERT cannot be used in a function
    // that returns a value.
    std::string makePng(const std::string& name, const std::string& size, const std::string& fill)
    {
        const std::string path = folder + "/" + name;
        EXPECT_EQ(run({"/usr/bin/convert", "-size", size, fill, "-depth", "8", path}), 0);
        return path;
    }

    int isClipboardImage() { return p->get(capture, "IsClipBoardImage").number(); }

    // Waits until the clipboard owner answers as expected.
    bool waitForImage(int expected)
    {
        // Up to 100 tries with 20 ms between them, so about two seconds plus the time of the
        // queries themselves. A wrong answer on the way is no failure; callers assert the result.
        for (int i = 0; i < 100; ++i) {
            if (isClipboardImage() == expected)
                return true;
            usleep(20000);
        }
        return false;
    }

    std::string saveClipboard()
    {
        // The answer has to be a string even when there is no image to save: the tests for that
        // case compare it with "" after passing the same type check.
        const page::Value v = p->call(capture, "SaveClipBoardBmpToFile", {int32Variant(3)});
        EXPECT_TRUE(v.ok);
        EXPECT_EQ(v.value.type, NPVariantType_String);
        return v.text();
    }

    std::string log() { return page::readFile(logFolder + "clip.log"); }

    // Saves the clipboard image and checks key, file name and pixels.
    void saveAndCompare(const std::string& png, const std::regex& keyPattern)
    {
        // The key does not contain the file name and the name has a random part, so the new file
        // is found by comparing the folder before and after. Files left by earlier saves are in
        // this snapshot and do not count.
        const std::set<std::string> before = filesIn(imageFolder);
        const std::string key = saveClipboard();
        EXPECT_TRUE(std::regex_match(key, keyPattern)) << key;
        std::set<std::string> added;
        for (const std::string& name : filesIn(imageFolder))
            if (!before.count(name))
                added.insert(name);
        // Fatal, because the next line reads the first element. Two new files for one save would
        // be as wrong as none.
        ASSERT_EQ(added.size(), 1u);
        const std::string name = *added.begin();
        EXPECT_TRUE(std::regex_match(name, std::regex("lgParlen_ck\\.[A-Za-z0-9]{6}\\.png"))) << name;
        // differingPixels answers -1 for a file that cannot be compared, so a truncated or empty
        // image fails here just as a changed one does.
        EXPECT_EQ(differingPixels(png, imageFolder + "/" + name, folder), 0);
    }

    std::string folder;
    std::string imageFolder;
    std::string logFolder;
    std::unique_ptr<page::Page> p;
    // Plain pointers to objects made by the page in p. The tests do not release them and do not
    // use them once TearDown has reset p.
    NPObject* capture = nullptr;
    NPObject* up = nullptr;
};

// First in this file, so its key is the process's first.
TEST_F(ClipboardTest, PngOnTheClipboardBecomesATemporaryFileWithAKey)
{
    // Nobody owns the clipboard yet.
    EXPECT_EQ(isClipboardImage(), 0);
    EXPECT_EQ(saveClipboard(), "");

    const std::string png = makePng("f.png", "64x48", "gradient:red-blue");
    putOnClipboard("image/png", png);
    ASSERT_TRUE(waitForImage(1));
    // The number after "l_" is still 0, so the save that found no image took no key. This holds
    // only while no earlier test in the process has been given one.
    saveAndCompare(png, std::regex("l_0g_c-?[0-9]+_k"));
    struct stat info;
    ASSERT_EQ(::stat(imageFolder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);

    // Several MB of noise: the owner hands it over in INCR pieces.
    const std::string big = folder + "/big.png";
    // Random noise hardly compresses. 1600 x 1200 pixels with three 8-bit channels are 5,760,000
    // bytes, so the PNG stays large, where a plain colour would shrink to a few KB and miss the
    // INCR transfer.
    ASSERT_EQ(run({"/usr/bin/convert", "-size", "1600x1200", "xc:", "+noise", "Random", "-depth",
                   "8", big}),
              0);
    struct stat bigInfo;
    ASSERT_EQ(::stat(big.c_str(), &bigInfo), 0);
    // 4 << 20 is 4,194,304 bytes. The check makes sure that the large transfer is really what the
    // next lines exercise.
    ASSERT_GT(bigInfo.st_size, 4 << 20);
    putOnClipboard("image/png", big);
    ASSERT_TRUE(waitForImage(1));
    saveAndCompare(big, std::regex("l_1g_c-?[0-9]+_k"));

    // Text only: no image, "" and one new empty file.
    const std::string text = folder + "/t.txt";
    page::writeFile(text, "just text");
    putOnClipboard("UTF8_STRING", text);
    ASSERT_TRUE(waitForImage(0));
    // Taken after the wait, so the only change to the folder between the two snapshots is the save
    // that finds no image.
    const std::set<std::string> before = filesIn(imageFolder);
    EXPECT_EQ(saveClipboard(), "");
    const std::set<std::string> after = filesIn(imageFolder);
    ASSERT_EQ(after.size(), before.size() + 1);
    for (const std::string& name : after) {
        if (!before.count(name)) {
            struct stat st;
            ASSERT_EQ(::stat((imageFolder + "/" + name).c_str(), &st), 0);
            EXPECT_EQ(st.st_size, 0);
        }
    }
}

TEST_F(ClipboardTest, UnsafeImageFolderIsRefused)
{
    // The clipboard holds a valid image throughout this test, so an empty answer below comes from
    // the folder and not from a missing picture.
    const std::string png = makePng("g.png", "8x8", "xc:green");
    putOnClipboard("image/png", png);
    ASSERT_TRUE(waitForImage(1));

    const std::string elsewhere = folder + "/elsewhere";
    ASSERT_TRUE(page::makeFolders(elsewhere));
    const struct {
        const char* name;
        // Puts something unacceptable at the given path and returns false if that fails. The modes
        // are set by chmod after mkdir because the umask would strip write bits from mkdir's own
        // mode. The chown case keeps mode 0700, so that only the owner is wrong; it needs the
        // right to give files away, normally root.
        std::function<bool(const std::string&)> make;
    } cases[] = {
        {"link", [&](const std::string& f) { return ::symlink(elsewhere.c_str(), f.c_str()) == 0; }},
        {"group-writable",
         [](const std::string& f) { return ::mkdir(f.c_str(), 0700) == 0 && ::chmod(f.c_str(), 0770) == 0; }},
        {"world-writable",
         [](const std::string& f) { return ::mkdir(f.c_str(), 0700) == 0 && ::chmod(f.c_str(), 01777) == 0; }},
        {"file", [](const std::string& f) { page::writeFile(f, "x"); return true; }},
        {"someone else's",
         [](const std::string& f) { return ::mkdir(f.c_str(), 0700) == 0 && ::chown(f.c_str(), 65534, 65534) == 0; }},
    };
    const char* savedTmp = std::getenv("TMPDIR");
    // Copied at once, because the pointer from getenv may no longer be valid after the setenv
    // calls below.
    const std::string restore = savedTmp ? savedTmp : "";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The loop variable is a reference into the array, so the pointer difference is the index:
        // tmp-0, tmp-1 and so on. A folder for each case keeps one setup from disturbing the next.
        const std::string tmp = folder + "/tmp-" + std::to_string(&c - cases);
        ASSERT_TRUE(page::makeFolders(tmp));
        const std::string target = tmp + "/com.halvane.parlenplugins";
        if (!c.make(target)) {
            // Not fatal, so the remaining cases still run. TMPDIR has not been changed at this
            // point and needs no restoring.
            ADD_FAILURE() << "cannot set up the case";
            continue;
        }
        // The page exists already, so this works only because the library looks up its folder at
        // each save. The old value is put back straight after the call, before later steps can use
        // the variable.
        setenv("TMPDIR", tmp.c_str(), 1);
        EXPECT_EQ(saveClipboard(), "");
        setenv("TMPDIR", restore.c_str(), 1);
        // This matters for the link: had the library followed it, the image would have landed in
        // the folder behind it.
        EXPECT_TRUE(filesIn(elsewhere).empty());
    }
    EXPECT_NE(log().find("cannot be made, or is no private folder"), std::string::npos);

    // A private folder that exists already is used.
    const std::string tmp = folder + "/tmp-ok";
    ASSERT_TRUE(page::makeFolders(tmp + "/com.halvane.parlenplugins"));
    setenv("TMPDIR", tmp.c_str(), 1);
    EXPECT_NE(saveClipboard(), "");
    setenv("TMPDIR", restore.c_str(), 1);
    EXPECT_EQ(filesIn(tmp + "/com.halvane.parlenplugins").size(), 1u);
}

TEST_F(ClipboardTest, ClipboardFilesAndChosenFilesGetKeysAndUpload)
{
    const std::string sub = folder + "/a folder";
    ASSERT_TRUE(page::makeFolders(sub));
    const std::string plain = folder + "/report 1.txt";
    const std::string accented = folder + "/\xC3\xA9t\xC3\xA9 caf\xC3\xA9 \xE4\xB8\xAD.bin";
    page::writeFile(plain, "plain file bytes\n");
    std::string binary;
    for (int i = 0; i < 3000; ++i)
        binary += static_cast<char>(i * 7);
    page::writeFile(accented, binary);

    const std::string list = folder + "/uris";
    page::writeFile(list, "# a comment\r\nfile://" + percentEncode(sub) + "\r\nfile://" +
                              percentEncode(plain) + "\r\nfile://" + percentEncode(accented) +
                              "\r\nfile://" + percentEncode(folder + "/missing") + "\r\n");
    putOnClipboard("text/uri-list", list);
    std::string answer;
    for (int i = 0; i < 100 && answer.empty(); ++i, usleep(20000))
        answer = p->call(up, "GetClipboardFiles").text();
    const std::regex line("(.*) (l_[0-9]+g_c-?[0-9]+_k)\r\n");
    std::vector<std::pair<std::string, std::string>> listed;
    for (std::sregex_iterator it(answer.begin(), answer.end(), line), end; it != end; ++it)
        listed.emplace_back((*it)[1], (*it)[2]);
    ASSERT_EQ(listed.size(), 2u) << answer;
    EXPECT_EQ(listed[0].first, plain);
    EXPECT_EQ(listed[1].first, accented);
    EXPECT_NE(listed[0].second, listed[1].second);
    // Not an image, whatever else it carries.
    EXPECT_EQ(isClipboardImage(), 0);

    // The chooser: key first, then the path; the same path keeps its key.
    const std::string chooser = folder + "/chooser";
    const std::string choice = folder + "/choice";
    page::writeFile(chooser, "#!/bin/sh\n[ -f \"$0.cancel\" ] && exit 1\ncat \"" + choice + "\"\n", 0755);
    page::writeFile(choice, plain + "\n" + accented + "\n" + folder + "/third.txt\n");
    page::writeFile(folder + "/third.txt", "3");
    setenv("VORLA_FILE_CHOOSER", chooser.c_str(), 1);
    const std::string chosen = p->call(up, "SelectFiles", {objectVariant(up)}).text();
    EXPECT_EQ(chosen.substr(0, chosen.find("\r\n")), listed[0].second + " " + plain);
    size_t lines = 0;
    for (size_t at = 0; (at = chosen.find("\r\n", at)) != std::string::npos; at += 2)
        ++lines;
    EXPECT_EQ(lines, 3u) << chosen;
    EXPECT_NE(chosen.find(listed[1].second + " " + accented + "\r\n"), std::string::npos);
    page::writeFile(chooser + ".cancel", "");
    EXPECT_EQ(p->call(up, "SelectFiles", {objectVariant(up)}).text(), "");
    unsetenv("VORLA_FILE_CHOOSER");

    // Upload: fields and the file by its key; a second key replaces the first.
    recorder::Recorder server("127.0.0.75");
    SKIP_UNLESS_LISTENING(server.server);
    server.start();
    nphost::PageCallback* events = p->callback();
    ASSERT_TRUE(p->set(up, "OnEvent", objectVariant(events)));
    ASSERT_TRUE(p->set(up, "URL", "http://127.0.0.75/attach"));
    EXPECT_EQ(p->addFormItem(up, "to", 0, "someone"), 1);
    EXPECT_EQ(p->call(up, "AddFormItem", {stringVariant("count"), int32Variant(0), int32Variant(0),
                                         page::doubleVariant(2.9)})
                  .number(),
              1);
    EXPECT_EQ(p->addFormItem(up, "first", 1, listed[0].second), 1);
    EXPECT_EQ(p->addFormItem(up, "second", 2, listed[1].second), 1);
    EXPECT_TRUE(p->call(up, "StartUpload").ok);
    ASSERT_TRUE(p->host.runUntil([&]() { return recorder::finalEventCame(events); }, 4000));
    server.server.join();
    ASSERT_EQ(server.requests().size(), 1u);
    const std::string r = server.requests()[0];
    EXPECT_NE(r.find("name=\"to\"\r\n\r\nsomeone\r\n"), std::string::npos);
    EXPECT_NE(r.find("name=\"count\"\r\n\r\n2\r\n"), std::string::npos);
    const std::string part = "Content-Disposition: form-data; name=\"UploadFile\"; filename=\"" +
                             accented + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
                             binary + "\r\n";
    EXPECT_NE(r.find(part), std::string::npos);
    EXPECT_EQ(r.find(plain), std::string::npos);
    const auto seen = recorder::eventsOf(events);
    ASSERT_GE(seen.size(), 2u);
    EXPECT_EQ(seen.front().kind, 2);
    EXPECT_EQ((std::vector<int>{seen.back().kind, seen.back().a, seen.back().b, seen.back().c}),
              (std::vector<int>{3, 0, 0, 0}));
    EXPECT_EQ(seen.back().uploader, up);
    EXPECT_EQ(p->get(up, "ResponseCode").number(), 201);
    EXPECT_EQ(p->get(up, "Response").text(), "stored ok");

    // A key whose file has gone is refused.
    ::unlink(plain.c_str());
    EXPECT_EQ(p->addFormItem(up, "gone", 3, listed[0].second), 0);
    EXPECT_NE(log().find("error: file not existed"), std::string::npos);
}

// The answer is one line per file, "path key": a clipboard owner must not
// be able to forge a line (a name holding CR LF and another path with a key
// of its own) or hide a part of a name behind a NUL. Names holding CR, LF
// or NUL, escaped or raw, are left out; the other files are listed.
TEST_F(ClipboardTest, ClipboardNamesWithLineBreaksOrNulAreLeftOut)
{
    const std::string plain = folder + "/plain.txt";
    page::writeFile(plain, "plain");
    const std::string real = folder + "/real";
    page::writeFile(real, "the file a NUL would stand for");
    const std::string encodedFolder = "file://" + percentEncode(folder);
    std::string list;
    const struct {
        const char* name;  // the file made in the folder, "" for none
        std::string uri;
    } cases[] = {
        {"forged\r\n/etc/passwd l_9g_c9_k", encodedFolder + "/" + percentEncode("forged\r\n/etc/passwd l_9g_c9_k")},
        {"cr\rname", encodedFolder + "/" + percentEncode("cr\rname")},
        {"raw\rcr", encodedFolder + "/raw\rcr"},
        {"lf\nname", encodedFolder + "/" + percentEncode("lf\nname")},
        {"", encodedFolder + "/real%00.txt"},
        {"", encodedFolder + "/real" + std::string(1, '\0') + ".txt"},
    };
    for (const auto& c : cases) {
        if (*c.name) {
            const std::string name = c.name;
            // A name with a "/" lives in a folder of the first part's name.
            const size_t slash = name.rfind('/');
            if (slash != std::string::npos) {
                ASSERT_TRUE(page::makeFolders(folder + "/" + name.substr(0, slash)));
            }
            page::writeFile(folder + "/" + name, "hostile");
        }
        list += c.uri + "\r\n";
    }
    list += "file://" + percentEncode(plain) + "\r\n";
    const std::string listFile = folder + "/uris";
    page::writeFile(listFile, list);
    putOnClipboard("text/uri-list", listFile);

    std::string answer;
    for (int i = 0; i < 100 && answer.empty(); ++i, usleep(20000))
        answer = p->call(up, "GetClipboardFiles").text();
    EXPECT_TRUE(std::regex_match(answer, std::regex(std::regex_replace(plain, std::regex("[.]"), "[.]") +
                                                    " l_[0-9]+g_c-?[0-9]+_k\r\n")))
        << answer;
    EXPECT_EQ(answer.find('\0'), std::string::npos);
    EXPECT_EQ(answer.find("passwd"), std::string::npos);
}

}  // namespace
