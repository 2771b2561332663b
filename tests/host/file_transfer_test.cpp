/*
 * Runs file offers over loopback TCP links, between two hosts or between a host and a hand-driven
 * socket. The receiver learns of an offer through on_file_msg, takes the link from that event,
 * looks at the pending item with get_file_item and accepts it with recv_file. The raw socket plays
 * the sender where a test needs an offer or data that disagrees with a real file. Waits count
 * events from the start of each host, so a test must know how many came before.
 */
#include <fstream>
#include <sstream>

#include "core/lib/tabletext.h"
#include "host/file_transfer.h"
#include "host/host_fixture.h"
#include "host/tcp_frame.h"

namespace vy::test {
namespace {

// A file that cannot be opened gives an empty string, so comparing with non-empty text also shows
// that the file exists.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string pattern_bytes(size_t size) {
    std::string bytes(size, '\0');
    // The first term repeats every 256 bytes; the second moves on by one each 64 KiB, so swapped
    // blocks show up. Byte 0 is 0, while byte 65536 is 1.
    for (size_t i = 0; i < size; ++i) bytes[i] = char((i * 7 + i / 65536) & 0xff);
    return bytes;
}

// Both slash kinds separate folders, NUL bytes are dropped, and a name with nothing usable left
// becomes "file".
TEST(HostFile, SafeBaseName) {
    struct Case {
        std::string name, saved;
    } cases[] = {
        {"report.pdf", "report.pdf"}, {"../x", "x"},          {"/etc/passwd", "passwd"}, {"a/../../y", "y"},
        {"..", "file"},               {"", "file"},           {"dir/", "file"},          {"c:\\tmp\\z.txt", "z.txt"},
        {std::string("a\0b", 3), "ab"}, {".hidden", ".hidden"},
    };
    for (const auto& c : cases) EXPECT_EQ(safe_base_name(c.name), c.saved) << c.name;
}

TEST(HostFile, TransferBetweenTwoHosts) {
    TestHost a, b;
    std::string source = a.folder + "/photo.bin";
    // Three whole progress steps and a tail: the three filetrans events expected below come from
    // the whole steps.
    std::string bytes = pattern_bytes(3 * kFileProgressBytes + 12345);
    // The temporary stream closes at the end of this statement, so the file is complete before
    // send_file opens it.
    std::ofstream(source, std::ios::binary) << bytes;

    ASSERT_EQ(a.host->send_file("127.0.0.1", b.host->tcp_port(), source), 0);
    auto offered = b.events.wait_for("on_file_msg", 1);
    int64_t link = offered[0].link;
    EXPECT_EQ(offered[0].text, "getfileinfo");
    Value item = b.host->get_file_item(link);
    EXPECT_EQ(item["filename"], Value("photo.bin"));
    EXPECT_EQ(item["size"], Value(int64_t(bytes.size())));
    EXPECT_EQ(item["user"], Value(a.host->hostname()));
    EXPECT_EQ(item["received"], Value(0));
    EXPECT_EQ(item["path"], Value(b.folder + "/incoming/photo.bin"));

    EXPECT_EQ(b.host->recv_file(link), 0);
    EXPECT_EQ(b.host->recv_file(link), -1);  // already accepted
    auto events = b.events.wait_for("on_file_msg", 5);
    std::vector<std::string> names;
    for (const auto& e : events) names.push_back(e.text);
    EXPECT_EQ(names, (std::vector<std::string>{"getfileinfo", "filetrans", "filetrans", "filetrans", "filetransfinish"}));
    EXPECT_EQ(b.host->get_file_item(link)["received"], Value(int64_t(bytes.size())));
    EXPECT_TRUE(read_file(b.folder + "/incoming/photo.bin") == bytes);

    // The same link carries a file back the other way.
    std::string reply = b.folder + "/reply.txt";
    std::ofstream(reply) << "small";
    ASSERT_EQ(b.host->send_file_on_link(link, reply), 0);
    int64_t back = a.events.wait_for("on_file_msg", 1)[0].link;
    EXPECT_EQ(a.host->recv_file(back), 0);
    // Five bytes raise no filetrans, so the second event is the finish and the file can be read.
    a.events.wait_for("on_file_msg", 2);
    EXPECT_EQ(read_file(a.folder + "/incoming/reply.txt"), "small");
}

TEST(HostFile, RefusedCalls) {
    TestHost a, b;
    EXPECT_EQ(a.host->send_file("127.0.0.1", b.host->tcp_port(), a.folder + "/missing"), -1);
    EXPECT_EQ(a.host->send_file("127.0.0.1", b.host->tcp_port(), a.folder), -1);  // a folder
    EXPECT_EQ(a.host->send_file_on_link(424242, a.folder + "/missing"), -1);
    EXPECT_EQ(a.host->recv_file(424242), -1);
    EXPECT_TRUE(a.host->get_file_item(424242).is_absent());
    int64_t link = a.host->connect("127.0.0.1", b.host->tcp_port());
    EXPECT_EQ(a.host->recv_file(link), -1);  // nothing offered
    EXPECT_TRUE(a.host->get_file_item(link).is_absent());
}

// A peer that names a path in its offer still only writes a base name inside incoming.
TEST(HostFile, HostileNameLandsInsideIncoming) {
    TestHost b;
    RawTcp peer(b.host->tcp_port());
    std::string offer = tabletext_write(Value::of({{"filename", "../x"}, {"size", 5}, {"user", "mallory"}}));
    peer.write(encode_frame(FrameCommand::FileOffer, offer));
    int64_t link = b.events.wait_for("on_file_msg", 1)[0].link;
    EXPECT_EQ(b.host->get_file_item(link)["filename"], Value("x"));
    EXPECT_EQ(b.host->get_file_item(link)["user"], Value("mallory"));
    ASSERT_EQ(b.host->recv_file(link), 0);
    // An accept has no payload, so the header is the whole frame.
    EXPECT_EQ(peer.read(kFrameHeaderBytes), encode_frame(FrameCommand::FileAccept, ""));
    peer.write(encode_frame(FrameCommand::FileData, "12345") + encode_frame(FrameCommand::FileEnd, ""));
    EXPECT_EQ(b.events.wait_for("on_file_msg", 2)[1].text, "filetransfinish");
    EXPECT_EQ(read_file(b.folder + "/incoming/x"), "12345");
    // Where "../x" would have landed if joined to the incoming folder.
    EXPECT_FALSE(std::filesystem::exists(b.folder + "/x"));
}

TEST(HostFile, DataPastTheOfferedSizeClosesTheLink) {
    TestHost b;
    RawTcp peer(b.host->tcp_port());
    std::string offer = tabletext_write(Value::of({{"filename", "f"}, {"size", 2}, {"user", "u"}}));
    peer.write(encode_frame(FrameCommand::FileOffer, offer));
    int64_t link = b.events.wait_for("on_file_msg", 1)[0].link;
    ASSERT_EQ(b.host->recv_file(link), 0);
    // Takes the accept frame off the stream, so the next read starts at the refusal.
    peer.read(kFrameHeaderBytes);
    peer.write(encode_frame(FrameCommand::FileData, "too long"));
    std::string refusal = peer.read(kFrameHeaderBytes);
    ASSERT_EQ(refusal.size(), kFrameHeaderBytes);
    // The command is big-endian in bytes 2 and 3, so byte 3 holds its low half.
    EXPECT_EQ(refusal[3], char(FrameCommand::FileRefuse));
    b.events.wait_for("on_client_close", 1);
}

}  // namespace
}  // namespace vy::test
