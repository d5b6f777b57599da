/*
 * Tests the input-event path. dispatchInputEvents hands each whole input_event record in a buffer
 * to the first callback registered for its code. InputEventListener reads such records from a
 * device path and dispatches them until the input ends. IOReader reads key-state values and
 * returns 0 with log records when the device cannot be opened or queried.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <boost/system/system_error.hpp>

#include "IOReader.hpp"
#include "InputEventListener.hpp"
#include "TestSupport.hpp"

namespace {

// A callback that keeps every value delivered for its code.
class Recorder : public eventCallbackBase {
  public:
    explicit Recorder(uint16_t code) : eventCallbackBase(code) {}
    void onEvent(int value) override { values.push_back(value); }
    std::vector<int> values;
};

// A key-type event with the given code and value; every other field is zero.
input_event record(uint16_t code, int32_t value) {
    input_event e{};
    e.type = EV_KEY;
    e.code = code;
    e.value = value;
    return e;
}

TEST(InputDispatch, FirstMatchingCallbackGetsEachCompleteRecordOnly) {
    auto ptt = std::make_shared<Recorder>(inputcodes::kPtt);
    auto pttShadow = std::make_shared<Recorder>(inputcodes::kPtt);
    auto button = std::make_shared<Recorder>(inputcodes::kResetButton);
    // pttShadow has ptt's code but comes after it, so it must receive nothing.
    const EventCallbacks callbacks{ptt, pttShadow, button};
    const input_event records[] = {record(inputcodes::kPtt, 1), record(0, 0),
                                   record(inputcodes::kResetButton, 2),
                                   record(inputcodes::kPtt, 0)};
    // The last record arrives only partly: its trailing bytes are ignored.
    dispatchInputEvents(records, 3 * sizeof(input_event) + sizeof(input_event) / 2, callbacks);
    EXPECT_EQ(ptt->values, std::vector<int>{1});
    EXPECT_TRUE(pttShadow->values.empty());
    EXPECT_EQ(button->values, std::vector<int>{2});
    // Less than one record's worth of bytes dispatches nothing.
    dispatchInputEvents(records, sizeof(input_event) - 1, callbacks);
    EXPECT_EQ(ptt->values, std::vector<int>{1});
}

TEST(InputEventListener, ReadsNativeRecordsFromTheDeviceUntilItCloses) {
    TempDir dir;
    const auto fifo = dir.file("event0");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    auto ptt = std::make_shared<Recorder>(inputcodes::kPtt);
    // Opened read-write so the FIFO has a writer when the listener opens it; closing it later
    // gives the listener end of input.
    const int writer = ::open(fifo.c_str(), O_RDWR);
    InputEventListener listener(fifo, {ptt});
    std::vector<input_event> events;
    for (int i = 0; i < 40; ++i) events.push_back(record(inputcodes::kPtt, i % 3));
    const auto bytes = events.size() * sizeof(input_event);
    ASSERT_EQ(::write(writer, events.data(), bytes), static_cast<ssize_t>(bytes));
    ::close(writer);
    // run returns once the closed writer leaves nothing more to read.
    listener.run();
    ASSERT_EQ(ptt->values.size(), 40u);
    // Record 38 carries 38 % 3 = 2.
    EXPECT_EQ(ptt->values[38], 2);
}

TEST(InputEventListener, MissingDeviceThrowsAssign) {
    TempDir dir;
    try {
        InputEventListener listener(dir.file("absent"), {});
        FAIL() << "no error";
    } catch (const boost::system::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("assign"), std::string::npos);
    }
}

TEST(IOReader, IndexIsCheckedAndAnUnusableDeviceReadsZero) {
    TempDir dir;
    LogCapture log;
    IOReader missing(dir.file("absent"));
    // A missing device reads as 0 after a warning.
    EXPECT_EQ(missing.getValue(inputcodes::kKeyStateByte), 0);
    EXPECT_EQ(log.lines().at(0).rfind("warning|IOReader| Failed to open ", 0), 0u);

    // A plain file refuses the key-state request: logged, and the result is 0.
    IOReader notADevice(dir.write("plain", "x"));
    EXPECT_EQ(notADevice.getValue(95), 0);
    // 95 is the highest accepted index; 96 throws and logs Invalid index.
    EXPECT_THROW(notADevice.getValue(96), std::out_of_range);
    const auto lines = log.lines();
    EXPECT_EQ(lines.back(), "error|getValue|IOReader::getValue(): Invalid index");
    // The four lines are the open warning, the debug and error records for index 95's ioctl, and
    // the invalid-index error.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(
        lines[1],
        "debug|getValue| IOReader::GetValue(95): ioctl() call returned non-zero status of -1");
    EXPECT_EQ(lines[2].rfind(
                  "error|getValue| IOReader::GetValue(95): ioctl() call resulted in error: ", 0),
              0u);
}

}  // namespace
