/*
 * Checks the message link to a debug agent, both over a stream socket and over a pair of files in
 * a shared folder. A link has a writer, which sends commands, and a reader, whose successful
 * result is either a line or the end of the link. Socket tests use a socketpair and keep the
 * agent's end for themselves; file tests work in a FixtureTree and play the agent by appending to
 * the out file. Where one side has to act while the other may block, it runs on a thread that is
 * joined before the values it wrote are checked.
 */
#include "ide-kiv-attach/link.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "fixture_tree.hpp"

namespace {

using namespace ide_kiv_attach;
using Json = nlohmann::json;
using Lines = std::vector<std::optional<std::string>>;

// Calls read_line exactly `n` times, so asking for more lines than will come blocks while the link
// stays open. A failed read is stored as nullopt, just like the end of the link; the EXPECT is
// what tells the two apart.
Lines read_n(LineReader& r, std::size_t n) {
    Lines out;
    for (std::size_t i = 0; i < n; ++i) {
        auto line = r.read_line();
        EXPECT_TRUE(line.has_value());
        out.push_back(line ? *line : std::nullopt);
    }
    return out;
}

// Creates the file if it is missing, even when `bytes` is empty, and closes it on return, so a
// reader can see the bytes as soon as the call is over.
void append(const std::string& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::app);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(LinkTarget, Read) {
    struct Case {
        const char* json;
        std::optional<Target> want;
    };
    // Objects may list their keys in any order and carry extra ones, while arrays go by position.
    // Ports outside 0 to 65535 have to be refused, not wrapped: cut to 16 bits, 70000 would turn
    // into 4464.
    const Case cases[] = {
        {R"({"kind":"tcp","host":"h","port":80})", TcpTarget{"h", 80}},
        {R"({"port":65535,"host":"h","kind":"tcp","extra":1})", TcpTarget{"h", 65535}},
        {R"({"kind":"file","dir":"/d","role":"server"})", FileTarget{"/d", "server"}},
        {R"(["tcp","h",81])", TcpTarget{"h", 81}},
        {R"(["file","/d","client"])", FileTarget{"/d", "client"}},
        {R"({"kind":"tcp","host":"h","port":70000})", std::nullopt},
        {R"({"kind":"tcp","host":"h","port":-1})", std::nullopt},
        {R"({"kind":"tcp","host":"h","port":80.5})", std::nullopt},
        {R"({"kind":"tcp","host":"h"})", std::nullopt},
        {R"({"kind":"TCP","host":"h","port":80})", std::nullopt},
        {R"({"kind":"file","dir":"/d","role":1})", std::nullopt},
        {R"({"host":"h","port":80})", std::nullopt},
        {R"(["tcp","h"])", std::nullopt},
        {R"("tcp")", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(read_target(Json::parse(c.json)), c.want) << c.json;
}

TEST(LinkTarget, Label) {
    EXPECT_EQ(target_label(TcpTarget{"127.0.0.1", 0}), "127.0.0.1:0");
    EXPECT_EQ(target_label(FileTarget{"/tmp/x", "server"}), "/tmp/x (server)");
}

TEST(LinkTcp, ReaderLines) {
    struct Case {
        const char* what;
        std::string bytes;
        Lines want; // ends with the end of the link
    };
    // The socket reader trims every carriage return before the newline. An invalid byte becomes
    // U+FFFD, which is EF BF BD in UTF-8. The literals are split after the hex escapes because a
    // following "b" would be read as one more hex digit.
    const Case cases[] = {
        {"carriage returns trimmed", "a\r\r\nb\n", {"a", "b", std::nullopt}},
        {"empty line", "\n", {"", std::nullopt}},
        {"unterminated last line", "x", {"x", std::nullopt}},
        {"invalid utf-8",
         "a\xff"
         "b\n",
         {"a\xEF\xBF\xBD"
          "b",
          std::nullopt}},
        {"long line",
         std::string(20000, 'y') + "\nz\n",
         {std::string(20000, 'y'), "z", std::nullopt}},
    };
    for (const auto& c : cases) {
        int sv[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
        Fd ours(sv[0]);
        TcpReader reader{Fd(sv[1])};
        // Writing from a thread lets the reader drain the socket if the 20,000-byte line does not
        // fit its buffer. The shutdown supplies the end of the stream: `ours` stays open until
        // after the join, so without it the last read_line would go on waiting.
        std::thread writer([&] {
            ASSERT_EQ(::write(ours.get(), c.bytes.data(), c.bytes.size()),
                      static_cast<ssize_t>(c.bytes.size()));
            ::shutdown(ours.get(), SHUT_WR);
        });
        EXPECT_EQ(read_n(reader, c.want.size()), c.want) << c.what;
        writer.join();
    }
}

TEST(LinkTcp, CloseWakesReader) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Fd agent(sv[0]);
    // The reader gets its own descriptor for the same socket. Closing the writer's descriptor
    // alone would leave this one open and the read blocked, so the test holds only if close() ends
    // the connection itself.
    Fd dup(::dup(sv[1]));
    TcpWriter writer{Fd(sv[1])};
    TcpReader reader{std::move(dup)};
    ASSERT_TRUE(writer.send_line("{\"cmd\":\"x\"}"));
    char buf[64];
    // The command is 11 bytes and the writer adds the newline, which makes 12.
    ASSERT_EQ(::read(agent.get(), buf, sizeof buf), 12);
    EXPECT_EQ(std::string(buf, 12), "{\"cmd\":\"x\"}\n");
    // close() may run before or during the read below; the reader has to report the end of the
    // link in both orders.
    std::thread closer([&] { EXPECT_TRUE(writer.close()); });
    auto line = reader.read_line();
    closer.join();
    ASSERT_TRUE(line);
    EXPECT_EQ(*line, std::nullopt);
}

TEST(LinkTcp, StalledSendGivesWayToGoodbye) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Fd agent(sv[0]); // never read until the end
    // Shared with the writer and atomic, since this thread sets it while the sending thread may be
    // looking at it.
    auto leaving = std::make_shared<std::atomic<bool>>(false);
    TcpWriter writer{Fd(sv[1]), leaving};
    // Goes out while the flag is still false, so the agent must find this line whole at the end,
    // ahead of whatever part of the huge one got through.
    ASSERT_TRUE(writer.send_line("small"));
    // Far more than the socket buffers hold: the send waits for the agent.
    const std::string huge(std::size_t{16} << 20, 'x');
    // Written by the sender thread and looked at only after the join, so it needs no lock.
    ide_core::Status sent;
    std::thread sender([&] { sent = writer.send_line(huge); });
    // The flag may be set before the send has begun. The check for "small\nxxx" below still
    // expects part of the huge line, so a send has to push out some bytes before it gives up.
    leaving->store(true);
    sender.join();
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, "调试已结束，断开时还没有发完，已放弃发送");
    // The link is shut: the agent reads what got through, then the end; later sends fail at once.
    std::string got;
    char buf[65536];
    for (ssize_t n; (n = ::read(agent.get(), buf, sizeof buf)) > 0;)
        got.append(buf, static_cast<std::size_t>(n));
    EXPECT_TRUE(got.starts_with("small\nxxx"));
    // The 6 is the length of "small\n". Staying below the sum shows that the huge line was cut
    // short, not merely left without its newline.
    EXPECT_LT(got.size(), huge.size() + 6);
    EXPECT_FALSE(writer.send_line("later"));
}

TEST(LinkFile, OpenNamesAndEmpties) {
    kiv_test::FixtureTree tree(
        {{"attach-server.in", "old command\n"}, {"attach-server.out", "old reply\n"}});
    auto link = open_file_link(FileTarget{tree.path(""), "server"});
    ASSERT_TRUE(link);
    // Opening the link empties the in file, so the old command is gone before the first send.
    EXPECT_EQ(tree.read("attach-server.in"), "");
    ASSERT_TRUE(link->writer->send_line("one"));
    ASSERT_TRUE(link->writer->send_line("two"));
    EXPECT_EQ(tree.read("attach-server.in"), "one\ntwo\n");
    // What the out file held before the attach is skipped.
    append(tree.path("attach-server.out"), "new\r\r\n\nlast\n");
    // The file reader trims a single carriage return, so "new\r\r\n" gives "new\r", where the
    // socket reader would give "new". An empty line is still delivered as a line.
    EXPECT_EQ(read_n(*link->reader, 3), (Lines{"new\r", "", "last"}));
}

// Builds the whole refusal text from the path and what was found there, so the tests fix both the
// wording and which of the two files is blamed.
std::string not_shared(const std::string& path, std::string_view kind) {
    return fmt::format("{} 不是这个目录里的普通文件（{}），不能用来和调试代理传消息。"
                       "请删除它，或换成普通文件",
                       path, kind);
}

TEST(LinkFile, OnlyRegularFilesOfTheFolder) {
    // What the game may have put at one of the two names; nothing outside may change, and the
    // in file is not emptied when the out file is the bad one.
    enum class Put { Symlink, HardLink, Fifo, Folder };
    struct Case {
        const char* what;
        const char* name;
        Put put;
        std::string_view kind;
    };
    // The hard link count is 2 because outside.txt and the planted name are the same file. Opening
    // a FIFO for writing normally blocks until someone reads it, so that case also shows that
    // open_file_link returns instead of hanging.
    const Case cases[] = {
        {"in links out", "attach-server.in", Put::Symlink, "是符号链接"},
        {"in is a hard link", "attach-server.in", Put::HardLink, "有 2 个硬链接"},
        {"in is a FIFO nobody reads", "attach-server.in", Put::Fifo, "是命名管道"},
        {"in is a folder", "attach-server.in", Put::Folder, "是目录"},
        {"out links out", "attach-server.out", Put::Symlink, "是符号链接"},
        {"out is a hard link", "attach-server.out", Put::HardLink, "有 2 个硬链接"},
        {"out is a FIFO", "attach-server.out", Put::Fifo, "是命名管道"},
    };
    for (const auto& c : cases) {
        kiv_test::FixtureTree tree({{"outside.txt", "keep\n"}, {"shared/", ""}});
        const std::string outside = tree.path("outside.txt");
        const std::string bad = tree.path(std::string("shared/") + c.name);
        // Gives the out cases a sound in file with content. If opening emptied it before looking
        // at the out file, the last check of the loop would find it empty.
        if (std::string_view(c.name).ends_with(".out"))
            tree.add({"shared/attach-server.in", "x\n"});
        switch (c.put) {
        case Put::Symlink:
            tree.symlink(std::string("shared/") + c.name, outside);
            break;
        case Put::HardLink:
            ASSERT_EQ(::link(outside.c_str(), bad.c_str()), 0);
            break;
        case Put::Fifo:
            ASSERT_EQ(::mkfifo(bad.c_str(), 0600), 0);
            break;
        case Put::Folder:
            tree.add({std::string("shared/") + c.name + "/", ""});
            break;
        }
        auto link = open_file_link(FileTarget{tree.path("shared"), "server"});
        ASSERT_FALSE(link) << c.what;
        EXPECT_EQ(link.error().message, not_shared(bad, c.kind)) << c.what;
        EXPECT_TRUE(is_refused_file(link.error())) << c.what;
        // Emptying the in file through a symbolic or hard link would have wiped this file, so the
        // refusal has to come before any truncation.
        EXPECT_EQ(tree.read("outside.txt"), "keep\n") << c.what;
        if (std::string_view(c.name).ends_with(".out")) {
            EXPECT_EQ(tree.read("shared/attach-server.in"), "x\n") << c.what;
        }
    }
}

TEST(LinkFile, LinkPutInLaterIsNeitherWrittenNorRead) {
    // The outside file holds a line that looks like a reply. If the reader followed the link
    // planted later, it would return id 1 instead of id 2.
    kiv_test::FixtureTree tree({{"outside.txt", "{\"id\":1}\n"}, {"shared/", ""}});
    auto link = open_file_link(FileTarget{tree.path("shared"), "server"});
    ASSERT_TRUE(link);
    const std::string in = tree.path("shared/attach-server.in");
    // The tree began without an in file, so this unlink succeeds only because opening the link
    // created one. The send that follows shows that the entry is examined again after the open.
    ASSERT_EQ(::unlink(in.c_str()), 0);
    tree.symlink("shared/attach-server.in", tree.path("outside.txt"));
    auto sent = link->writer->send_line("{\"cmd\":\"x\"}");
    ASSERT_FALSE(sent);
    EXPECT_EQ(sent.error().message, not_shared(in, "是符号链接"));
    EXPECT_EQ(tree.read("outside.txt"), "{\"id\":1}\n");
    // A linked out file is passed over as if missing, until a file of the folder takes its place.
    tree.symlink("shared/attach-server.out", tree.path("outside.txt"));
    // The pause gives the reader time to meet the linked file first. Between the unlink and the
    // append the name is missing altogether, and the reader has to wait through that as well.
    std::thread agent([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        const std::string out = tree.path("shared/attach-server.out");
        ASSERT_EQ(::unlink(out.c_str()), 0);
        append(out, "{\"id\":2}\n");
    });
    EXPECT_EQ(read_n(*link->reader, 1), (Lines{"{\"id\":2}"}));
    agent.join();
}

TEST(LinkFile, OutFileSwappedLaterFailsTheSend) {
    // Its replies could not be read, so the command is not written either.
    enum class Put { Symlink, HardLink };
    const std::pair<Put, std::string_view> cases[] = {{Put::Symlink, "是符号链接"},
                                                      {Put::HardLink, "有 2 个硬链接"}};
    for (const auto& [put, kind] : cases) {
        kiv_test::FixtureTree tree({{"outside.txt", "keep\n"}, {"shared/", ""}});
        auto link = open_file_link(FileTarget{tree.path("shared"), "server"});
        ASSERT_TRUE(link);
        const std::string out = tree.path("shared/attach-server.out");
        if (put == Put::Symlink) {
            tree.symlink("shared/attach-server.out", tree.path("outside.txt"));
        } else {
            ASSERT_EQ(::link(tree.path("outside.txt").c_str(), out.c_str()), 0);
        }
        auto sent = link->writer->send_line("{\"cmd\":\"x\"}");
        ASSERT_FALSE(sent) << kind;
        // The error names the out file, although the command itself would have gone to the in
        // file.
        EXPECT_EQ(sent.error().message, not_shared(out, kind));
        EXPECT_EQ(tree.read("shared/attach-server.in"), "");
        EXPECT_EQ(tree.read("outside.txt"), "keep\n");
        ASSERT_EQ(::unlink(out.c_str()), 0);
        // Appending nothing just creates an ordinary file with one link. The next send then works,
        // so this refusal does not last, and the in file holds "again" alone: the refused command
        // was not kept for later.
        append(out, "");
        EXPECT_TRUE(link->writer->send_line("again")) << kind;
        EXPECT_EQ(tree.read("shared/attach-server.in"), "again\n");
    }
}

TEST(LinkFile, AFolderSwappedForALinkLaterChangesNothingElsewhere) {
    // Attached through a link, as a project may be set up; then the folder is renamed away and
    // a link to another folder put in its place.
    kiv_test::FixtureTree tree(
        {{"real/", ""}, {"other/attach-server.out", "{\"id\":9}\n"}, {"other/keep", ""}});
    tree.symlink("shared", tree.path("real"));
    // A link is accepted for the folder itself; it is the two file names inside it that may not be
    // links.
    auto link = open_file_link(FileTarget{tree.path("shared"), "server"});
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->writer->send_line("one"));
    EXPECT_EQ(tree.read("real/attach-server.in"), "one\n");
    ASSERT_EQ(std::rename(tree.path("real").c_str(), tree.path("moved").c_str()), 0);
    ASSERT_EQ(::unlink(tree.path("shared").c_str()), 0);
    tree.symlink("shared", tree.path("other"));
    ASSERT_TRUE(link->writer->send_line("two"));
    // Both lines are in one file under the folder's new name, so the writer follows the folder and
    // not the path it was given.
    EXPECT_EQ(tree.read("moved/attach-server.in"), "one\ntwo\n");
    EXPECT_NE(::access(tree.path("other/attach-server.in").c_str(), F_OK), 0);
    append(tree.path("moved/attach-server.out"), "{\"id\":1}\n");
    EXPECT_EQ(read_n(*link->reader, 1), (Lines{"{\"id\":1}"}));
}

TEST(LinkFile, AFolderRemovedLaterFailsEverySend) {
    // Made anew, it is not the folder attached to; nothing is written there.
    kiv_test::FixtureTree tree({{"shared/", ""}});
    const std::string dir = tree.path("shared");
    auto link = open_file_link(FileTarget{dir, "server"});
    ASSERT_TRUE(link);
    ASSERT_TRUE(link->writer->send_line("one"));
    std::filesystem::remove_all(dir);
    tree.add({"shared/", ""});
    // The second try shows that the failure lasts: a new folder under the old name does not bring
    // the link back to life.
    for (int i = 0; i < 2; ++i) {
        auto sent = link->writer->send_line("two");
        ASSERT_FALSE(sent);
        EXPECT_EQ(sent.error().message,
                  dir + " 在开始调试后被删除了，不能再用来和调试代理传消息。请重新开始调试");
    }
    EXPECT_NE(::access(tree.path("shared/attach-server.in").c_str(), F_OK), 0);
}

TEST(LinkFile, WaitsForMissingFileAndPartialLine) {
    kiv_test::FixtureTree tree;
    auto link = open_file_link(FileTarget{tree.path(""), "client"});
    ASSERT_TRUE(link);
    const std::string out = tree.path("attach-client.out");
    // The out file does not exist at first, then holds half a line for about 100 ms. The reader
    // must wait through both and keep the first half, so that the two appends come out as one
    // line.
    std::thread agent([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        append(out, "{\"half\":");
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        append(out, "1}\n");
    });
    EXPECT_EQ(read_n(*link->reader, 1), (Lines{"{\"half\":1}"}));
    agent.join();
}

TEST(LinkFile, RestartsWhenTruncated) {
    kiv_test::FixtureTree tree;
    auto link = open_file_link(FileTarget{tree.path(""), "server"});
    ASSERT_TRUE(link);
    const std::string out = tree.path("attach-server.out");
    append(out, "a long first line\n");
    EXPECT_EQ(read_n(*link->reader, 1), (Lines{"a long first line"}));
    // After the first line the reader stands 18 bytes into the file, which now holds only 2. Going
    // on from the old position would never find "b", so it has to start again from the beginning.
    tree.add({"attach-server.out", "b\n"});
    EXPECT_EQ(read_n(*link->reader, 1), (Lines{"b"}));
}

TEST(LinkFile, CloseDeliversHeldLinesFirst) {
    kiv_test::FixtureTree tree;
    auto link = open_file_link(FileTarget{tree.path(""), "server"});
    ASSERT_TRUE(link);
    append(tree.path("attach-server.out"), "1\n2\n");
    // One append brought both lines, so "2" should already be held by the reader when "1" is
    // handed out.
    EXPECT_EQ(read_n(*link->reader, 1), (Lines{"1"}));
    ASSERT_TRUE(link->writer->close());
    // Written after the close, so it must not be delivered: the reader hands out what it held and
    // then reports the end.
    append(tree.path("attach-server.out"), "3\n");
    EXPECT_EQ(read_n(*link->reader, 2), (Lines{"2", std::nullopt}));
}

// Lines of at most 8 bytes, read 3 bytes at a time; `skips` counts the notices.
LineLimits small_limits(int& skips, std::size_t chunk = 3) {
    // The callback refers to the caller's counter, so `skips` has to outlive the reader or cutter
    // that gets these limits.
    return {.line = 8, .chunk = chunk, .skipped = [&skips] { ++skips; }};
}

TEST(LinkLines, OverlongLinesAreDroppedAsTheyArrive) {
    // The default limit is 64 MiB, that is 64 * 1024 * 1024 bytes.
    EXPECT_EQ(LineLimits{}.line, 67108864u);
    struct Case {
        const char* what;
        LineEnd end;
        std::string bytes;
        Lines want; // then the end of the stream
        int skips;
    };
    const std::string x100(100, 'x');
    // The limit applies to a line without its trimmed carriage returns. "12345678\r" fits because
    // the CR goes, but with OneCr a second CR counts as text and makes 9 bytes, so the line is
    // dropped. With AllCr the CRs wait for what follows: a newline drops them, an "x" makes them
    // text and the line too long. Each dropped line counts once, even an unfinished last one.
    const Case cases[] = {
        {"exactly the limit", LineEnd::OneCr, "12345678\n", {"12345678"}, 0},
        {"one byte over", LineEnd::OneCr, "123456789\nok\n", {"ok"}, 1},
        {"one byte over, tcp", LineEnd::AllCr, "123456789\nok\n", {"ok"}, 1},
        {"limit and its CR", LineEnd::OneCr, "12345678\r\n", {"12345678"}, 0},
        {"limit and two CRs, file", LineEnd::OneCr, "12345678\r\r\nok\n", {"ok"}, 1},
        {"limit and many CRs, tcp", LineEnd::AllCr, "12345678\r\r\r\r\r\n", {"12345678"}, 0},
        {"CRs then more text", LineEnd::AllCr, "12345678\r\rx\nok\n", {"ok"}, 1},
        {"file keeps one of two CRs", LineEnd::OneCr, "1234567\r\r\n", {"1234567\r"}, 0},
        {"between two events", LineEnd::OneCr, "a\n" + x100 + "\nb\n", {"a", "b"}, 1},
        {"two in a row", LineEnd::AllCr, x100 + "\n" + x100 + "\nc\n", {"c"}, 2},
        {"unfinished last line", LineEnd::AllCr, "a\nxyz\r", {"a", "xyz"}, 0},
        {"over-long last line", LineEnd::AllCr, "a\n" + x100, {"a"}, 1},
        {"many short lines in one read", LineEnd::OneCr, "1\n2\n\n3\n", {"1", "2", "", "3"}, 0},
    };
    // Reads of 3 bytes split most lines across several fills, while reads of 64 can bring in
    // several lines at once. The results must not depend on where the cuts fall.
    for (std::size_t chunk : {std::size_t{3}, std::size_t{64}}) {
        for (const auto& c : cases) {
            int skips = 0;
            LineCutter cutter(c.end, small_limits(skips, chunk));
            Lines got;
            std::string_view left = c.bytes;
            for (;;) {
                // The order of calls matters: take every finished line, then ask for space, copy
                // into it and report the count with filled().
                while (auto line = cutter.next())
                    got.push_back(std::move(line));
                // Checked after each drain, so a line of 100 bytes has to be thrown away as it
                // arrives instead of being collected and measured afterwards.
                EXPECT_LE(cutter.held(), 8u) << c.what;
                // Leaving only after the drain makes sure that lines finished by the last bytes
                // are collected too.
                if (left.empty()) break;
                auto room = cutter.space();
                std::size_t n = std::min(room.size(), left.size());
                std::copy_n(left.data(), n, room.data());
                cutter.filled(n);
                left.remove_prefix(n);
            }
            // Gives the last line when no newline ended it, and nothing when there is none or it
            // was too long.
            if (auto last = cutter.rest()) got.push_back(std::move(last));
            EXPECT_EQ(cutter.held(), 0u) << c.what;
            EXPECT_EQ(got, c.want) << c.what << ", reads of " << chunk;
            EXPECT_EQ(skips, c.skips) << c.what << ", reads of " << chunk;
        }
    }
}

TEST(LinkTcp, OverlongLineBetweenTwoEvents) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    Fd agent(sv[0]);
    int skips = 0;
    TcpReader reader{Fd(sv[1]), small_limits(skips)};
    std::thread writer([&] {
        // Each event is exactly 8 bytes, the longest line small_limits lets through, so only the
        // line of x's may be skipped.
        std::string bytes = "{\"ev\":1}\n" + std::string(100000, 'x') + "\n{\"ev\":2}\n";
        ASSERT_EQ(::write(agent.get(), bytes.data(), bytes.size()),
                  static_cast<ssize_t>(bytes.size()));
        ::shutdown(agent.get(), SHUT_WR);
    });
    EXPECT_EQ(read_n(reader, 3), (Lines{"{\"ev\":1}", "{\"ev\":2}", std::nullopt}));
    writer.join();
    EXPECT_EQ(skips, 1);
}

TEST(LinkFile, OverlongLineBetweenTwoEvents) {
    kiv_test::FixtureTree tree;
    const std::string out = tree.path("attach-server.out");
    auto stop = std::make_shared<std::atomic<bool>>(false);
    int skips = 0;
    // Built directly, not through open_file_link, so that the small limits can be passed in.
    // `stop` stays false, so the test reads just the two events and does not ask for an end.
    FileReader reader(hold_shared_dir(tree.path("")).value(), "attach-server.out", stop, 0,
                      small_limits(skips, 16));
    // The long line comes in two halves with a pause between them. The reader has to remember that
    // it is dropping a line while it waits, or the second half would count as another skip. The
    // second event is 9 bytes with its CR and fits only because the CR is trimmed.
    std::thread agent([&] {
        append(out, "{\"ev\":1}\n" + std::string(50000, 'x'));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        append(out, std::string(50000, 'x') + "\r\n{\"ev\":2}\r\n");
    });
    EXPECT_EQ(read_n(reader, 2), (Lines{"{\"ev\":1}", "{\"ev\":2}"}));
    agent.join();
    EXPECT_EQ(skips, 1);
}

TEST(LinkFile, MissingDirectoryFails) {
    kiv_test::FixtureTree tree;
    // A missing folder fails at once with the system's own error text, unlike a missing out file,
    // which the reader waits for.
    auto link = open_file_link(FileTarget{tree.path("nope"), "server"});
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error().message, "No such file or directory (os error 2)");
}

} // namespace
