// The relay of the X protocol that a browser draws through: its top-level windows are made in a
// window of ours, and everything else reaches the real display as the client sent it. Run on the
// test's display; a direct connection looks at what the server has.

#include "platform/x11/X11Relay.h"
#include "platform/x11/X11WindowNest.h"

#include "MessagePump.h"

#include <X11/Xauth.h>
#include <gtest/gtest.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using brevanto::platform::X11Relay;

// Owns one libxcb reply, which libxcb allocates with malloc, and frees it when the holder goes; a
// null reply, as after an error, is allowed and tests false.
template <typename Reply>
struct Freed
{
    Reply* reply;
    ~Freed() { std::free (reply); }
    Reply* operator->() const { return reply; }
    explicit operator bool() const { return reply != nullptr; }
};
// Deduces the reply type, so a call site can wrap any xcb_*_reply result in one expression.
template <typename Reply>
Freed<Reply> freed (Reply* reply) { return { reply }; }

// Asks the server for the window's tree and answers 0 when no reply comes, for example for a
// window that no longer exists.
xcb_window_t parentOf (xcb_connection_t* c, xcb_window_t window)
{
    auto tree = freed (xcb_query_tree_reply (c, xcb_query_tree (c, window), nullptr));
    return tree ? tree->parent : 0;
}

// The root window of the display's first screen.
xcb_window_t rootOf (xcb_connection_t* c)
{
    return xcb_setup_roots_iterator (xcb_get_setup (c)).data->root;
}

/** A socket connected to the display ":N" as libxcb connects to it (the abstract name). */
int connectToDisplay (const std::string& display)
{
    // ":12" becomes "/tmp/.X11-unix/X12"; the path goes after a leading zero byte in sun_path,
    // which puts it in the abstract namespace.
    const auto path = "/tmp/.X11-unix/X" + display.substr (1);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path + 1, path.data(), path.size());
    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The address length is the offset of sun_path, plus one for the leading zero, plus the path
    // with no terminator.
    if (::connect (fd, reinterpret_cast<const sockaddr*> (&address), (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size())) != 0)
    {
        ::close (fd);
        return -1;
    }
    // A relay that lost its place in the stream answers nothing: a failure, not a hang.
    const timeval limit { 20, 0 };
    ::setsockopt (fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
    return fd;
}

// Keeps reading until all size bytes have arrived; end of stream, an error, or the 20-second
// receive limit that connectToDisplay sets gives false.
bool readExactly (int fd, void* into, std::size_t size)
{
    auto* p = static_cast<char*> (into);
    while (size > 0)
    {
        const auto got = ::read (fd, p, size);
        if (got <= 0)
            return false;
        p += got;
        size -= (std::size_t) got;
    }
    return true;
}

// A single write must take every byte; a partial write counts as failure.
bool writeAll (int fd, const std::string& bytes)
{
    return ::write (fd, bytes.data(), bytes.size()) == (ssize_t) bytes.size();
}

/** Bytes of a request in one byte order. */
struct Encoder
{
    // Byte order of every multi-byte value, matching the 'B' or 'l' that the client sends first in
    // its setup.
    bool bigEndian;
    std::string bytes;

    Encoder& u8 (std::uint8_t v) { bytes += (char) v; return *this; }
    // Takes a 32-bit argument so callers need no casts, but writes only its low 16 bits.
    Encoder& u16 (std::uint32_t v)
    {
        bytes += bigEndian ? std::string { (char) (v >> 8), (char) v } : std::string { (char) v, (char) (v >> 8) };
        return *this;
    }
    Encoder& u32 (std::uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            bytes += (char) (v >> (8 * (bigEndian ? 3 - i : i)));
        return *this;
    }
    // Pads to a multiple of four bytes, as strings in the X protocol must be: "big end" (7 bytes)
    // gets one zero byte and "BIG-REQUESTS" (12 bytes) none.
    Encoder& text (const std::string& s)
    {
        bytes += s;
        bytes.append ((4 - s.size() % 4) % 4, '\0');
        return *this;
    }
};

// The reverse of Encoder::u32, for values the server sends in the client's byte order.
std::uint32_t decode32 (const unsigned char* p, bool bigEndian)
{
    return bigEndian ? (std::uint32_t) p[0] << 24 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 8 | p[3]
                     : (std::uint32_t) p[3] << 24 | (std::uint32_t) p[2] << 16 | (std::uint32_t) p[1] << 8 | p[0];
}

//==============================================================================
class X11RelayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test's own connection, not through the relay, used to inspect what the server
        // actually holds.
        direct = xcb_connect (nullptr, nullptr);
        ASSERT_EQ (xcb_connection_has_error (direct), 0) << "runs with a display";
        root = rootOf (direct);
        parent = xcb_generate_id (direct);
        // Override-redirect on keeps a window manager away from the parent, which sits off-screen
        // at -100,-100 with a size of 1x1.
        const uint32_t values[] = { 1 };
        xcb_create_window (direct, XCB_COPY_FROM_PARENT, parent, root, -100, -100, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                           XCB_COPY_FROM_PARENT, XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_flush (direct);

        std::string why;
        // An empty display name, the root as the place where top-level windows are asked for, and
        // the parent they are made in; the callback records each window the relay reports.
        relay = X11Relay::start ({}, root, parent, [this] (std::uint32_t window)
        {
            // made is shared by this callback and reported(), so both take the lock.
            std::lock_guard<std::mutex> guard (lock);
            made.push_back (window);
        }, why);
        ASSERT_NE (relay, nullptr) << why;
    }

    void TearDown() override
    {
        // Ends the relay before closing the direct connection, the reverse of SetUp's order.
        relay.reset();
        xcb_disconnect (direct);
    }

    // A libxcb connection through the relay; EXPECT rather than ASSERT returns the pointer even on
    // error, and the caller must disconnect it.
    xcb_connection_t* client()
    {
        auto* c = xcb_connect (relay->displayName().c_str(), nullptr);
        EXPECT_EQ (xcb_connection_has_error (c), 0) << "through " << relay->displayName();
        return c;
    }

    bool reported (xcb_window_t window)
    {
        std::lock_guard<std::mutex> guard (lock);
        return std::find (made.begin(), made.end(), window) != made.end();
    }

    xcb_connection_t* direct = nullptr;
    xcb_window_t root = 0, parent = 0;
    std::unique_ptr<X11Relay> relay;
    std::mutex lock;
    std::vector<std::uint32_t> made;
};

TEST_F (X11RelayTest, TopLevelWindowsAreMadeInTheParentAndReportedOthersStayWhereTheyAreAsked)
{
    struct Case
    {
        const char* what;
        bool onOwnWindow;   // the parent is a window the client made first, not the root
        uint32_t mask;
        std::vector<uint32_t> values;
        bool inParent;
    };
    // Attributes whose mask bits lie below override-redirect's, so their values come first and the
    // relay must step over them to find it.
    const uint32_t before = XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_BIT_GRAVITY;
    // Values follow mask bit order: in "override-redirect among other values" they are back pixel,
    // border pixel, bit gravity, override-redirect = 1 and event mask, so the fourth value
    // decides.
    const Case cases[] = {
        { "a plain top-level window",                   false, 0, {}, true },
        { "override-redirect",                          false, XCB_CW_OVERRIDE_REDIRECT, { 1 }, false },
        { "override-redirect asked off",                false, XCB_CW_OVERRIDE_REDIRECT, { 0 }, true },
        { "override-redirect among other values",       false, before | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                                                        { 0x123456, 0, XCB_GRAVITY_STATIC, 1, XCB_EVENT_MASK_EXPOSURE }, false },
        { "other values, override-redirect off",        false, before | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK,
                                                        { 0x123456, 1, XCB_GRAVITY_STATIC, 0, XCB_EVENT_MASK_EXPOSURE }, true },
        { "other values, no override-redirect",         false, before | XCB_CW_EVENT_MASK, { 0x123456, 1, XCB_GRAVITY_STATIC, XCB_EVENT_MASK_EXPOSURE }, true },
        { "a child of the client's own window",         true,  0, {}, false },
    };

    auto* c = client();
    // The client's own top-level window, which the last case uses as its parent.
    const auto own = xcb_generate_id (c);
    xcb_create_window (c, XCB_COPY_FROM_PARENT, own, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);

    for (const auto& test : cases)
    {
        const auto window = xcb_generate_id (c);
        const auto asked = test.onOwnWindow ? own : root;
        // A checked request waits for the server's answer, so the creation has been processed
        // before parentOf looks.
        auto error = freed (xcb_request_check (c, xcb_create_window_checked (c, XCB_COPY_FROM_PARENT, window, asked, 5, 5, 20, 20, 0,
                                                                             XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                                                                             test.mask, test.values.data())));
        EXPECT_FALSE (error) << test.what << ": error " << (error ? (int) error->error_code : 0);
        // Plain top-level windows are made in the parent; override-redirect windows and children
        // of the client's own window keep the parent they asked for.
        EXPECT_EQ (parentOf (direct, window), test.inParent ? parent : asked) << test.what;
        EXPECT_EQ (reported (window), test.inParent) << test.what;
    }
    xcb_disconnect (c);
}

TEST_F (X11RelayTest, ARequestLongerThanTheCoreLimitPassesIntactAndTheStreamStaysInStep)
{
    auto* c = client();
    // More than the core limit of 65535 four-byte units means BIG-REQUESTS was passed through the
    // relay.
    ASSERT_GT (xcb_get_maximum_request_length (c), 65535u) << "BIG-REQUESTS through the relay";

    const auto window = xcb_generate_id (c);
    xcb_create_window (c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // 300 KiB is 76800 words, more than 65535 * 4 bytes, so libxcb must send the request with its
    // length in the long form.
    std::vector<uint32_t> data (300 * 1024 / 4);
    // A multiplicative pattern makes neighbouring words differ, so a shifted or truncated copy
    // does not compare equal.
    for (std::size_t i = 0; i < data.size(); ++i)
        data[i] = (uint32_t) (i * 2654435761u);
    xcb_change_property (c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_CARDINAL, 32, (uint32_t) data.size(), data.data());
    // A window made after it is still found: the relay read the long request's true length.
    const auto after = xcb_generate_id (c);
    xcb_create_window (c, XCB_COPY_FROM_PARENT, after, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    // GetInputFocus has a reply, so when it arrives every earlier request has been handled.
    free (xcb_get_input_focus_reply (c, xcb_get_input_focus (c), nullptr));

    auto property = freed (xcb_get_property_reply (direct, xcb_get_property (direct, 0, window, XCB_ATOM_CUT_BUFFER0, XCB_ATOM_CARDINAL, 0,
                                                                             (uint32_t) data.size()), nullptr));
    ASSERT_TRUE (property);
    ASSERT_EQ (xcb_get_property_value_length (property.reply), (int) (data.size() * 4));
    EXPECT_EQ (std::memcmp (xcb_get_property_value (property.reply), data.data(), data.size() * 4), 0);
    EXPECT_EQ (parentOf (direct, after), parent);
    EXPECT_EQ (xcb_connection_has_error (c), 0);
    xcb_disconnect (c);
}

TEST_F (X11RelayTest, ABigEndianClientIsServedInItsByteOrderBigRequestsIncluded)
{
    const int fd = connectToDisplay (relay->displayName());
    ASSERT_GE (fd, 0);
    Encoder setup { true, {} };
    // Setup: 'B' for big-endian, a pad byte, protocol 11.0, no authorisation name or data, and two
    // pad bytes, 12 bytes in all.
    setup.u8 ('B').u8 (0).u16 (11).u16 (0).u16 (0).u16 (0).u16 (0);
    ASSERT_TRUE (writeAll (fd, setup.bytes));

    unsigned char header[8];
    // The first eight bytes of the answer: byte 0 is 1 on success, and bytes 6 and 7 give the
    // remaining length in four-byte units, big-endian as asked.
    ASSERT_TRUE (readExactly (fd, header, sizeof (header)));
    ASSERT_EQ (header[0], 1) << "the setup was accepted";
    std::vector<unsigned char> rest ((std::size_t) ((header[6] << 8 | header[7]) * 4));
    ASSERT_TRUE (readExactly (fd, rest.data(), rest.size()));
    // After the four-byte release number comes the resource id base, the first id this client may
    // use.
    const auto base = decode32 (rest.data() + 4, true);

    // BIG-REQUESTS on, so that a request may carry its length in the long form.
    Encoder query { true, {} };
    // QueryExtension (opcode 98): eight bytes of header and name length, plus the 12-byte name,
    // make 5 units.
    query.u8 (98).u8 (0).u16 (2 + 3).u16 (12).u16 (0).text ("BIG-REQUESTS");
    ASSERT_TRUE (writeAll (fd, query.bytes));
    unsigned char reply[32];
    ASSERT_TRUE (readExactly (fd, reply, sizeof (reply)));
    ASSERT_EQ (reply[0], 1);
    // Byte 8 tells whether the extension is present, and byte 9 is its major opcode, used next as
    // the opcode of BIG-REQUESTS Enable.
    ASSERT_EQ (reply[8], 1) << "the server has BIG-REQUESTS";
    Encoder enable { true, {} };
    // Enable: minor opcode 0 and one unit long; its reply has to be read before the requests that
    // depend on it.
    enable.u8 (reply[9]).u8 (0).u16 (1);
    ASSERT_TRUE (writeAll (fd, enable.bytes));
    ASSERT_TRUE (readExactly (fd, reply, sizeof (reply)));
    ASSERT_EQ (reply[0], 1);

    // Ids just above the base lie in the range the server gave this client.
    const auto longForm = base + 1, shortForm = base + 2, overrideRedirect = base + 3;
    Encoder requests { true, {} };
    // CreateWindow, its length (9 units) in the long form, no values
    requests.u8 (1).u8 (0).u16 (0).u32 (9).u32 (longForm).u32 (root).u16 (0).u16 (0).u16 (30).u16 (30).u16 (0).u16 (1).u32 (0).u32 (0);
    // CreateWindow with a background and override-redirect off, then one with it on
    requests.u8 (1).u8 (0).u16 (10).u32 (shortForm).u32 (root).u16 (0).u16 (0).u16 (30).u16 (30).u16 (0).u16 (1).u32 (0)
        .u32 (XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT).u32 (0xffffff).u32 (0);
    // The same 10-unit request, but its last value turns override-redirect on.
    requests.u8 (1).u8 (0).u16 (10).u32 (overrideRedirect).u32 (root).u16 (0).u16 (0).u16 (30).u16 (30).u16 (0).u16 (1).u32 (0)
        .u32 (XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT).u32 (0xffffff).u32 (1);
    // ChangeProperty WM_NAME to "big end", then GetInputFocus for a reply once all is done
    requests.u8 (18).u8 (XCB_PROP_MODE_REPLACE).u16 (6 + 2).u32 (shortForm).u32 (XCB_ATOM_WM_NAME).u32 (XCB_ATOM_STRING).u8 (8)
        .u8 (0).u16 (0).u32 (7).text ("big end");
    // GetInputFocus, opcode 43, one unit long; its reply shows that all the requests before it
    // were handled.
    requests.u8 (43).u8 (0).u16 (1);
    ASSERT_TRUE (writeAll (fd, requests.bytes));
    ASSERT_TRUE (readExactly (fd, reply, sizeof (reply)));
    // On an error, byte 0 is 0, byte 1 holds the error code and byte 10 the major opcode of the
    // failing request.
    EXPECT_EQ (reply[0], 1) << "a reply, not error " << (int) reply[1] << " of request " << (int) reply[10];

    EXPECT_EQ (parentOf (direct, longForm), parent);
    EXPECT_EQ (parentOf (direct, shortForm), parent);
    // The override-redirect window stays under the root and is not reported.
    EXPECT_EQ (parentOf (direct, overrideRedirect), root);
    EXPECT_TRUE (reported (longForm));
    EXPECT_TRUE (reported (shortForm));
    EXPECT_FALSE (reported (overrideRedirect));
    // Reading the title back over the direct connection confirms that ChangeProperty's big-endian
    // fields and padding arrived unchanged.
    auto name = freed (xcb_get_property_reply (direct, xcb_get_property (direct, 0, shortForm, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 16), nullptr));
    ASSERT_TRUE (name);
    EXPECT_EQ (std::string (static_cast<const char*> (xcb_get_property_value (name.reply)), (std::size_t) xcb_get_property_value_length (name.reply)),
               "big end");
    ::close (fd); // its windows go with it
}

TEST_F (X11RelayTest, FileDescriptorsPassBothWays)
{
    auto* c = client();
    auto version = freed (xcb_shm_query_version_reply (c, xcb_shm_query_version (c), nullptr));
    // MIT-SHM 1.2 is the version with attach_fd and create_segment, which pass descriptors over
    // the socket; without it the test is skipped.
    if (! version || version->major_version < 1 || (version->major_version == 1 && version->minor_version < 2))
        GTEST_SKIP() << "the display has no MIT-SHM 1.2";

    // 32 by 32 pixels at four bytes each: 4096 bytes.
    constexpr int size = 32, bytes = size * size * 4;
    const auto depth = xcb_setup_roots_iterator (xcb_get_setup (c)).data->root_depth;
    const auto pixmap = xcb_generate_id (c);
    xcb_create_pixmap (c, depth, pixmap, root, size, size);
    const auto gc = xcb_generate_id (c);
    xcb_create_gc (c, gc, pixmap, 0, nullptr);

    // To the server: a segment of ours, attached by its descriptor, drawn from.
    const int memory = ::memfd_create ("relay-test", MFD_CLOEXEC);
    ASSERT_EQ (::ftruncate (memory, bytes), 0);
    auto* pixels = static_cast<uint32_t*> (::mmap (nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0));
    // Each pixel differs, so a misplaced copy is caught.
    for (int i = 0; i < size * size; ++i)
        pixels[i] = 0x00102030u + (uint32_t) i;
    const auto ours = xcb_generate_id (c);
    xcb_shm_attach_fd (c, ours, memory, 0); // xcb sends and closes the descriptor
    auto error = freed (xcb_request_check (c, xcb_shm_put_image_checked (c, pixmap, gc, size, size, 0, 0, size, size, 0, 0, depth,
                                                                        XCB_IMAGE_FORMAT_Z_PIXMAP, 0, ours, 0)));
    EXPECT_FALSE (error) << "attaching our segment";
    // Read over the direct connection, so the pixels come from the server itself.
    auto image = freed (xcb_get_image_reply (direct, xcb_get_image (direct, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, 0, 0, size, size, ~0u), nullptr));
    ASSERT_TRUE (image);
    ASSERT_EQ (xcb_get_image_data_length (image.reply), bytes);
    const auto* drawn = reinterpret_cast<const uint32_t*> (xcb_get_image_data (image.reply));
    // Only the low 24 bits are compared, since the pixmap may be 24 bits deep and then keeps no
    // top byte.
    for (int i = 0; i < size * size; ++i)
        ASSERT_EQ (drawn[i] & 0xffffff, pixels[i] & 0xffffff) << "pixel " << i;

    // From the server: a segment of its own, handed over as a descriptor in a reply.
    const auto theirs = xcb_generate_id (c);
    // The reply carries one descriptor, which has to travel through the relay to the client.
    auto created = freed (xcb_shm_create_segment_reply (c, xcb_shm_create_segment (c, theirs, bytes, 0), nullptr));
    ASSERT_TRUE (created);
    ASSERT_EQ (created->nfd, 1);
    const int received = xcb_shm_create_segment_reply_fds (c, created.reply)[0];
    auto* shared = static_cast<uint32_t*> (::mmap (nullptr, bytes, PROT_READ, MAP_SHARED, received, 0));
    ASSERT_NE (shared, MAP_FAILED);
    // The server writes the pixmap into its own segment; reading it through the received
    // descriptor shows both ends share that memory.
    free (xcb_shm_get_image_reply (c, xcb_shm_get_image (c, pixmap, 0, 0, size, size, ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, theirs, 0), nullptr));
    for (int i = 0; i < size * size; ++i)
        ASSERT_EQ (shared[i] & 0xffffff, pixels[i] & 0xffffff) << "pixel " << i;

    ::munmap (shared, bytes);
    ::close (received);
    ::munmap (pixels, bytes);
    xcb_disconnect (c);
}

TEST_F (X11RelayTest, AnotherClientReusingAClosedClientsIdsIsNeverTouched)
{
    auto* browser = client();
    // The resource id base of the browser's connection; a later client given the same base
    // generates the same first window id.
    const auto base = xcb_get_setup (browser)->resource_id_base;
    const auto window = xcb_generate_id (browser);
    xcb_create_window (browser, XCB_COPY_FROM_PARENT, window, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    free (xcb_get_input_focus_reply (browser, xcb_get_input_focus (browser), nullptr));
    // The relay reported the window before its connection closes.
    ASSERT_TRUE (reported (window));
    xcb_disconnect (browser);

    // The server hands the lowest free ids to the next client: a client that held lower ones
    // may go only after the browser came, so each one below the closed connection's is kept
    // until that connection's ids come round.
    std::vector<xcb_connection_t*> lower;
    xcb_connection_t* reuser = nullptr;
    // Up to 200 tries; a connection above the base is closed again with a 20 ms pause between
    // tries.
    for (int attempt = 0; attempt < 200 && reuser == nullptr; ++attempt)
    {
        auto* c = xcb_connect (nullptr, nullptr);
        const auto got = xcb_get_setup (c)->resource_id_base;
        if (got == base)
            reuser = c;
        else if (got < base)
            lower.push_back (c);
        else
        {
            xcb_disconnect (c);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    for (auto* c : lower)
        xcb_disconnect (c);
    ASSERT_NE (reuser, nullptr) << "no client got the closed connection's ids";

    const auto again = xcb_generate_id (reuser);
    // The reuser's first id equals the closed connection's window.
    ASSERT_EQ (again, window);
    xcb_create_window (reuser, XCB_COPY_FROM_PARENT, again, root, 0, 0, 10, 10, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_map_window (reuser, again);
    free (xcb_get_input_focus_reply (reuser, xcb_get_input_focus (reuser), nullptr));
    // The relay leaves this window alone: it stays under the root, and made still holds only the
    // browser's window.
    EXPECT_EQ (parentOf (direct, again), root);
    {
        std::lock_guard<std::mutex> guard (lock);
        EXPECT_EQ (made.size(), 1u);
    }
    xcb_disconnect (reuser);
}

TEST_F (X11RelayTest, TheRealDisplaysCookieReplacesTheClientsOnlyWhereThereIsOne)
{
    // A server of our own on a free display number, which only records the setup it is sent.
    int number = 0, listener = -1;
    // Tries display numbers 6000 to 6999 until one binds and listens; the loop's increment runs
    // once more after that success, hence number - 1 below.
    for (number = 6000; number < 7000 && listener < 0; ++number)
    {
        const auto path = "/tmp/.X11-unix/X" + std::to_string (number);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::memcpy (address.sun_path + 1, path.data(), path.size());
        listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (::bind (listener, reinterpret_cast<const sockaddr*> (&address), (socklen_t) (offsetof (sockaddr_un, sun_path) + 1 + path.size())) != 0
            || ::listen (listener, 4) != 0)
        {
            ::close (listener);
            listener = -1;
        }
    }
    ASSERT_GE (listener, 0);
    const auto display = ":" + std::to_string (number - 1);

    char host[256] = {};
    ::gethostname (host, sizeof (host) - 1);
    const std::string cookie = "0123456789abcdef", name = "MIT-MAGIC-COOKIE-1";
    const auto authority = juce::File::createTempFile ("xauthority");
    {
        FILE* file = std::fopen (authority.getFullPathName().toRawUTF8(), "wb");
        const auto displayNumber = display.substr (1);
        // An entry for this host and display number, so a lookup for the fake display finds the
        // cookie.
        Xauth entry { FamilyLocal, (unsigned short) std::strlen (host), host, (unsigned short) displayNumber.size(), const_cast<char*> (displayNumber.c_str()),
                      (unsigned short) name.size(), const_cast<char*> (name.c_str()), (unsigned short) cookie.size(), const_cast<char*> (cookie.c_str()) };
        ASSERT_EQ (::XauWriteAuth (file, &entry), 1);
        std::fclose (file);
    }

    struct Case
    {
        const char* what;
        bool bigEndian;
        std::string clientName, clientData;
        bool withAuthority;
    };
    const Case cases[] = {
        { "little-endian, no authorisation",     false, "", "", true },
        { "big-endian, no authorisation",        true,  "", "", true },
        { "little-endian, a cookie of its own",  false, name, "fedcba9876543210", true },
        { "big-endian, a cookie of its own",     true,  name, "fedcba9876543210", true },
        { "no cookie for the real display",      false, name, "fedcba9876543210", false },
    };
    const auto before = juce::SystemStats::getEnvironmentVariable ("XAUTHORITY", {});
    for (const auto& test : cases)
    {
        // A file that does not exist gives the relay no cookie for the real display.
        const auto file = test.withAuthority ? authority : authority.getSiblingFile ("no-such-xauthority");
        ::setenv ("XAUTHORITY", file.getFullPathName().toRawUTF8(), 1);
        std::string why;
        // A relay to the fake server for each case, started after XAUTHORITY is set.
        auto ours = X11Relay::start (display, root, parent, {}, why);
        ASSERT_NE (ours, nullptr) << why;

        const int fd = connectToDisplay (ours->displayName());
        ASSERT_GE (fd, 0);
        Encoder setup { test.bigEndian, {} };
        setup.u8 (test.bigEndian ? 'B' : 'l').u8 (0).u16 (11).u16 (0).u16 ((uint32_t) test.clientName.size())
            .u16 ((uint32_t) test.clientData.size()).u16 (0).text (test.clientName).text (test.clientData);
        ASSERT_TRUE (writeAll (fd, setup.bytes));
        ::close (fd); // all it sends reaches the server, then the end

        // The relay's probe of the display comes first and sends nothing.
        std::string received;
        // Each accepted connection is read until end of stream or the 20-second limit; at most two
        // are accepted.
        for (int accepted = 0; accepted < 2 && received.empty(); ++accepted)
        {
            const int server = ::accept4 (listener, nullptr, nullptr, SOCK_CLOEXEC);
            const timeval limit { 20, 0 };
            ::setsockopt (server, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof (limit));
            char buffer[256];
            for (ssize_t got; (got = ::read (server, buffer, sizeof (buffer))) > 0;)
                received.append (buffer, (std::size_t) got);
            ::close (server);
        }

        // With an authority entry, the server must receive the real display's name and cookie, in
        // the client's byte order; without one, the client's own name and data unchanged.
        Encoder expected { test.bigEndian, {} };
        const auto& sentName = test.withAuthority ? name : test.clientName;
        const auto& sentData = test.withAuthority ? cookie : test.clientData;
        expected.u8 (test.bigEndian ? 'B' : 'l').u8 (0).u16 (11).u16 (0).u16 ((uint32_t) sentName.size()).u16 ((uint32_t) sentData.size())
            .u16 (0).text (sentName).text (sentData);
        EXPECT_EQ (received, expected.bytes) << test.what;
    }
    ::setenv ("XAUTHORITY", before.toRawUTF8(), 1);
    // Restores XAUTHORITY, and removes it again if it was empty before.
    if (before.isEmpty())
        ::unsetenv ("XAUTHORITY");
    authority.deleteFile();
    ::close (listener);
}

TEST_F (X11RelayTest, AProcessOfAnotherUserIsRefused)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can run a client as another user here";

    // The same client as this user is served; as "nobody" (65534) it is not.
    for (const bool otherUser : { false, true })
    {
        const auto display = relay->displayName();
        const auto child = ::fork();
        ASSERT_GE (child, 0);
        if (child == 0)
        {
            // Exit code 2 marks a failed switch of user, which fails the parent's check in both
            // cases.
            if (otherUser && (::setgid (65534) != 0 || ::setuid (65534) != 0))
                ::_exit (2);
            const int fd = connectToDisplay (display);
            // A minimal little-endian setup with no authorisation; an answer whose first byte is 1
            // means the relay served it.
            const char setup[12] = { 'l', 0, 11, 0, 0, 0, 0, 0, 0, 0, 0, 0 };
            unsigned char answer = 0;
            // A refused connection may be gone before the setup is written: no SIGPIPE for that.
            const bool served = fd >= 0 && ::send (fd, setup, sizeof (setup), MSG_NOSIGNAL) == (ssize_t) sizeof (setup)
                             && ::read (fd, &answer, 1) == 1 && answer == 1;
            ::_exit (served ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ (::waitpid (child, &status, 0), child);
        ASSERT_TRUE (WIFEXITED (status));
        // Exit code 0 means served and 1 means refused.
        EXPECT_EQ (WEXITSTATUS (status), otherUser ? 1 : 0) << (otherUser ? "another user" : "this user");
    }
}

TEST (X11WindowNestWithRelay, ABrowsersWindowsAreSeenInTheNestAnotherClientWithTheirIdsLaterIsLeftAlone)
{
    using brevanto::platform::X11WindowNest;
    // A real window nest; openBrowserDisplay gives the display a browser would connect to.
    auto nest = X11WindowNest::open();
    ASSERT_NE (nest, nullptr);
    std::vector<std::pair<std::uint32_t, juce::String>> seen;
    juce::String why;
    // The callback records each reported window with its title, so the test can count reports per
    // id.
    auto display = nest->openBrowserDisplay ([&] (std::uint32_t window, const juce::String& title) { seen.emplace_back (window, title); }, why);
    ASSERT_NE (display, nullptr) << why;

    auto* direct = xcb_connect (nullptr, nullptr);
    const auto root = rootOf (direct);
    // Makes a 50x50 top-level window, sets its title and maps it, then waits on a round trip so
    // the server has processed all three steps.
    const auto makeShown = [root] (xcb_connection_t* c, const std::string& title)
    {
        const auto window = xcb_generate_id (c);
        xcb_create_window (c, XCB_COPY_FROM_PARENT, window, root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        xcb_change_property (c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, (uint32_t) title.size(), title.data());
        xcb_map_window (c, window);
        free (xcb_get_input_focus_reply (c, xcb_get_input_focus (c), nullptr));
        return window;
    };
    // Viewable means mapped with every ancestor mapped, which is how the test tells the nest from
    // the root.
    const auto viewable = [direct] (xcb_window_t window)
    {
        auto attributes = freed (xcb_get_window_attributes_reply (direct, xcb_get_window_attributes (direct, window), nullptr));
        return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    };
    const auto timesSeen = [&seen] (std::uint32_t window)
    {
        return std::count_if (seen.begin(), seen.end(), [window] (auto& s) { return s.first == window; });
    };

    auto* browser = xcb_connect (display->name().c_str(), nullptr);
    ASSERT_EQ (xcb_connection_has_error (browser), 0);
    // Kept so that a later client given the same ids can be recognised.
    const auto base = xcb_get_setup (browser)->resource_id_base;
    const auto window = makeShown (browser, "a page");
    // The message loop is pumped so the nest's report can arrive, for at most 20 seconds.
    ASSERT_TRUE (brevanto::testing::pumpUntil ([&] { return timesSeen (window) > 0; }, 20000));
    EXPECT_EQ (seen.front().second, "a page");
    EXPECT_NE (parentOf (direct, window), root);
    EXPECT_FALSE (viewable (window)) << "mapped, but in the nest";

    // An id used again at once, before the nest has heard that its first window went: the new
    // window is the browser's all the same.
    const auto reused = xcb_generate_id (browser);
    // Round 0 creates and destroys the id, round 1 creates it again, all sent before the nest can
    // react to the first window.
    for (int round = 0; round < 2; ++round)
    {
        xcb_create_window (browser, XCB_COPY_FROM_PARENT, reused, root, 0, 0, 50, 50, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, 0, nullptr);
        if (round == 0)
            xcb_destroy_window (browser, reused);
    }
    xcb_change_property (browser, XCB_PROP_MODE_REPLACE, reused, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 5, "again");
    xcb_map_window (browser, reused);
    // No round trip follows, so the requests are flushed to reach the server.
    xcb_flush (browser);
    EXPECT_TRUE (brevanto::testing::pumpUntil ([&] { return timesSeen (reused) > 0; }, 20000)) << "the window made again was not seen";
    xcb_disconnect (browser);

    // A client of its own that the server gives the same ids once the browser's connection went.
    xcb_connection_t* other = nullptr;
    for (int attempt = 0; attempt < 200 && other == nullptr; ++attempt)
    {
        auto* c = xcb_connect (nullptr, nullptr);
        fprintf (stderr, "DBG %x want %x\n", xcb_get_setup (c)->resource_id_base, base);
        if (xcb_get_setup (c)->resource_id_base == base)
            other = c;
        else
        {
            xcb_disconnect (c);
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
    }
    ASSERT_NE (other, nullptr) << "no client got the closed connection's ids";
    // The other client's first window takes the browser's first id.
    ASSERT_EQ (makeShown (other, "a page"), window);

    // The nest hears of a later browser window: anything it would have done to the other
    // client's window would be done by then.
    auto* later = xcb_connect (display->name().c_str(), nullptr);
    const auto marker = makeShown (later, "later");
    ASSERT_TRUE (brevanto::testing::pumpUntil ([&] { return timesSeen (marker) > 0; }, 20000));
    // That id was reported once, only for the browser; the other client's window stays under the
    // root and viewable.
    EXPECT_EQ (timesSeen (window), 1);
    EXPECT_EQ (parentOf (direct, window), root);
    EXPECT_TRUE (viewable (window));

    xcb_disconnect (later);
    xcb_disconnect (other);
    xcb_disconnect (direct);
}

TEST (X11RelayDisplays, OnlyALocalDisplayCanBeRelayed)
{
    struct Case
    {
        const char* display;
        bool relayable;
    };
    // Local forms (":N", "unix:", "unix/", a socket path) can be relayed; TCP and inet6 forms,
    // named hosts, a non-numeric display and the double-colon form cannot.
    const Case cases[] = {
        { ":0", true }, { ":12.1", true }, { "unix:3", true }, { "unix/:4", true }, { "unix/anyhost:5.0", true }, { "/tmp/some/socket", true },
        { "localhost:0", false }, { "remote.example:10.0", false }, { "tcp/host:1", false }, { "inet6/:1", false },
        { ":x", false }, { "host::0", false },
    };
    for (const auto& test : cases)
    {
        std::string why;
        EXPECT_EQ (X11Relay::canRelay (test.display, why), test.relayable) << test.display << ": " << why;
        // why is filled exactly when a display is refused.
        EXPECT_EQ (why.empty(), test.relayable) << test.display;
    }
}

} // namespace
