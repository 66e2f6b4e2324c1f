/*
 * Defines the rows of a contract that an ASPI layer under test must meet. Each row is a name, a
 * Play telling the rig's drive how to answer, and a check run against the address that Prepare
 * returns. RunRow skips a row the rig's drive cannot play, prepares the drive, then runs the
 * check. Exec pre-fills each execute request's buffer and sense area with marker bytes, so a check
 * can tell what the layer wrote from what it left alone. FixedSenseBytes, DescriptorSenseBytes and
 * FillReply build the bytes a rig's drive sends and that checks compare against.
 */
#include "LayerContract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include "protocol/CommandSet.h"
#include "protocol/ResultCategory.h"

namespace layer_contract {

namespace {

constexpr std::uint8_t kIn = aspi::SRB_DIR_IN;
constexpr std::uint8_t kOut = aspi::SRB_DIR_OUT;
// Marker bytes: a buffer or sense byte that still holds one was never written by the layer.
constexpr std::uint8_t kStaleBuffer = 0xAA;
constexpr std::uint8_t kStaleSense = 0xEE;
// The longest transfer the adapter inquiry must report in HA_Unique bytes 4 to 7; a request for
// one byte more is refused.
constexpr std::uint32_t kLongestTransfer = 65536;
// How long WaitFor polls before it gives up. CompletionEvent::Wait uses the same 10 seconds.
constexpr auto kPatience = std::chrono::seconds(10);

// SCSI INQUIRY with an allocation length of 36 in byte 4; the rows pair it with a 36-byte buffer.
const std::vector<std::uint8_t> kInquiry{0x12, 0, 0, 0, 36, 0};
// TEST UNIT READY moves no data, so it is sent with no direction flag and no buffer.
const std::vector<std::uint8_t> kTestUnitReady{0x00, 0, 0, 0, 0, 0};
// The vendor commands are 12-byte CDBs built from the command set's vendor, group and command
// codes.
const std::vector<std::uint8_t> kReadDriveIdentity{commandset::kVendorUnique, commandset::kIdentityGroup,
                                                    commandset::kReadDriveIdentity, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The identity reply is read whole; a shorter answer is a failure, as the short-identity row
// checks.
constexpr std::uint32_t kDriveIdentityLength = 84;
const std::vector<std::uint8_t> kReadFlashSize{commandset::kVendorUnique, commandset::kIdentityGroup,
                                               commandset::kReadFlashSize, 0, 0, 0, 0, 0, 0, 0, 0, 0};
// The 50 in byte 8 goes with the 50-byte buffer the vendor-information row asks for.
const std::vector<std::uint8_t> kReadVendorInfo{commandset::kVendorUnique, commandset::kDownloadGroup,
                                                commandset::kReadVendorInfo, 0, 0, 0, 0, 0, 50, 0, 0, 0};
// Parameter block 7, with 0x80 in byte 8, matching the 128-byte buffers used for its read and
// write.
const std::vector<std::uint8_t> kReadParameterBlock7{commandset::kVendorUnique, commandset::kDownloadGroup,
                                                     commandset::kReadParameterBlock, 0, 0, 0, 7, 0, 0x80, 0, 0, 0};
const std::vector<std::uint8_t> kWriteParameterBlock7{commandset::kVendorUnique, commandset::kDownloadGroup,
                                                      commandset::kWriteParameterBlock, 0, 0, 0, 7, 0, 0x80, 0, 0, 0};
// The boot-area read, used with a 0x1000-byte buffer in its short-reply row.
const std::vector<std::uint8_t> kReadBootArea{commandset::kVendorUnique, commandset::kDownloadGroup,
                                              commandset::kReadImageData, 0, 0, 0, 0, 0, 0x10, 0, 0, 0};

// An execute request with its buffer; the block comes first, so that the post routine, which
// gets the block's address, finds the rest.
struct Request {
    // The first member, so the block's address is also the Request's address, which CountPost
    // relies on.
    aspi::SRB_ExecSCSICmd block{};
    // Counted by CountPost while the test thread reads it, hence atomic.
    std::atomic<int> posts{0};
    std::vector<std::uint8_t> buffer;

    std::uint8_t Status() const { return aspi::LoadStatus(&block); }
    // Classifies the result the way the program does, passing only the SRB_SenseLen bytes of sense
    // that were asked for.
    protocol::ResultCategory Category() const {
        return protocol::CategoryOf(Status(), block.SRB_HaStat, block.SRB_TargStat,
                                    std::span<const std::uint8_t>(block.SenseArea, block.SRB_SenseLen));
    }
};

// The post routine for SRB_POSTING: it receives the block's address and casts it back to the
// Request that starts with it.
void CountPost(void* block) { reinterpret_cast<Request*>(block)->posts.fetch_add(1); }

// A zero length leaves SRB_BufPointer null but still allocates one stale byte, so buffer checks
// always have something to look at.
std::unique_ptr<Request> Exec(Address drive, const std::vector<std::uint8_t>& cdb, std::uint8_t flags,
                              std::uint32_t length) {
    auto request = std::make_unique<Request>();
    request->buffer.assign(std::max<std::uint32_t>(length, 1), kStaleBuffer);
    aspi::SRB_ExecSCSICmd& block = request->block;
    block.SRB_Cmd = aspi::SC_EXEC_SCSI_CMD;
    block.SRB_HaId = drive.adapter;
    block.SRB_Target = drive.target;
    block.SRB_Flags = flags;
    block.SRB_BufLen = length;
    block.SRB_BufPointer = length > 0 ? request->buffer.data() : nullptr;
    // 18 bytes is the length of fixed-format sense as FixedSenseBytes builds it; SenseCut rows
    // override this.
    block.SRB_SenseLen = 18;
    block.SRB_CDBLen = static_cast<std::uint8_t>(cdb.size());
    std::copy(cdb.begin(), cdb.end(), block.CDBByte);
    std::memset(block.SenseArea, kStaleSense, sizeof block.SenseArea);
    return request;
}

// Polls `done` once a millisecond until it holds; it returns false once kPatience has passed
// without it.
bool WaitFor(const std::function<bool()>& done) {
    const auto giveUp = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > giveUp) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// An event a request can set, as SRB_EVENT_NOTIFY takes it on this system.
class CompletionEvent {
public:
#ifdef _WIN32
    // A manual-reset event that starts unsignalled, so Wait still sees it set however late it is
    // called after completion.
    CompletionEvent() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~CompletionEvent() { ::CloseHandle(handle_); }
    void* Target() const { return handle_; }
    bool Wait() const { return ::WaitForSingleObject(handle_, 10000) == WAIT_OBJECT_0; }

private:
    HANDLE handle_;
#else
    // Elsewhere the layer is handed an eventfd, passed as a pointer-sized integer; Wait polls it
    // for readability for up to 10 seconds.
    CompletionEvent() : fd_(::eventfd(0, EFD_CLOEXEC)) {}
    ~CompletionEvent() { ::close(fd_); }
    void* Target() const { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd_)); }
    bool Wait() const {
        pollfd ready{fd_, POLLIN, 0};
        return ::poll(&ready, 1, 10000) == 1;
    }

private:
    int fd_;
#endif
};

// An adapter inquiry for `adapter`; the layer fills in the HA_ fields the first row checks.
aspi::SRB_HAInquiry AdapterInquiry(std::uint8_t adapter) {
    aspi::SRB_HAInquiry request{};
    request.SRB_Cmd = aspi::SC_HA_INQUIRY;
    request.SRB_HaId = adapter;
    return request;
}

aspi::SRB_GDEVBlock DeviceType(std::uint8_t adapter, std::uint8_t target, std::uint8_t lun = 0) {
    aspi::SRB_GDEVBlock request{};
    request.SRB_Cmd = aspi::SC_GET_DEV_TYPE;
    request.SRB_HaId = adapter;
    request.SRB_Target = target;
    request.SRB_Lun = lun;
    // Pre-set so that a check can tell the layer wrote no type where no drive is.
    request.SRB_DeviceType = 0xFF;
    return request;
}

// Returns the status from the call and also checks that the abort block's own status field agrees
// with it.
std::uint8_t Abort(LayerRig& rig, std::uint8_t adapter, void* which) {
    aspi::SRB_Abort request{};
    request.SRB_Cmd = aspi::SC_ABORT_SRB;
    request.SRB_HaId = adapter;
    request.SRB_ToAbort = which;
    const auto status = static_cast<std::uint8_t>(rig.SendASPI32Command(&request));
    EXPECT_EQ(aspi::LoadStatus(&request), status) << "the abort request carries its own status";
    return status;
}

// The low byte of the support information is the adapter count, so the count itself names the
// first adapter that does not exist.
std::uint8_t AdapterCount(LayerRig& rig) { return static_cast<std::uint8_t>(rig.GetASPI32SupportInfo() & 0xFF); }

// A failed request must zero each of the SRB_SenseLen sense bytes that Exec filled with
// kStaleSense. A failing ASSERT returns only from this helper, and the row goes on.
void ExpectNoSense(const Request& request) {
    for (std::size_t i = 0; i < request.block.SRB_SenseLen; ++i) {
        ASSERT_EQ(request.block.SenseArea[i], 0) << "sense byte " << i << ": a failed request never shows stale sense";
    }
}

// The buffer must still hold only kStaleBuffer bytes, including the single byte allocated for a
// zero-length request.
void ExpectBufferLeft(const Request& request) {
    EXPECT_TRUE(std::all_of(request.buffer.begin(), request.buffer.end(), [](std::uint8_t b) { return b == kStaleBuffer; }))
        << "the buffer of a request that never reached the drive is not touched";
}

// A request the layer cannot send as it is: refused with SS_ERR and no sense, before the drive.
Row Refused(std::string name, std::function<void(Request&)> spoil) {
    // Starts from a valid 36-byte INQUIRY and lets `spoil` break one field. The layer must return
    // SS_ERR at once with zeroed statuses and sense, the buffer untouched, no post, and nothing
    // counted as received by the drive.
    return {std::move(name), Play{},
            [spoil](LayerRig& rig, Address drive) {
                auto request = Exec(drive, kInquiry, kIn, 36);
                spoil(*request);
                EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_ERR);
                EXPECT_EQ(request->Status(), aspi::SS_ERR);
                EXPECT_EQ(request->block.SRB_HaStat, 0);
                EXPECT_EQ(request->block.SRB_TargStat, 0);
                ExpectNoSense(*request);
                ExpectBufferLeft(*request);
                EXPECT_EQ(request->posts.load(), 0) << "a request refused at once is not signalled";
                EXPECT_EQ(rig.CommandsReceived(), 0u);
            }};
}

// TEST UNIT READY against a drive playing `play`; the request after it ended.
std::unique_ptr<Request> SendTestUnitReady(LayerRig& rig, Address drive, std::uint8_t senseLength = 18) {
    // With flags 0 and length 0 there is no direction and a null buffer, which a request without
    // data needs.
    auto request = Exec(drive, kTestUnitReady, 0, 0);
    request->block.SRB_SenseLen = senseLength;
    rig.SendASPI32Command(&request->block);
    return request;
}

// A command that ended with a SCSI status but GOOD and CHECK CONDITION: the status byte, and
// no sense.
Row OtherStatus(std::string name, std::uint8_t status) {
    // The layer answers SS_ERR, puts the drive's status byte in SRB_TargStat, leaves SRB_HaStat at
    // 0 and zeroes the sense it was asked for.
    Play play;
    play.kind = Play::Kind::OtherStatus;
    play.command = Play::Command::TestUnitReady;
    play.status = status;
    return {std::move(name), play, [status](LayerRig& rig, Address drive) {
                auto request = SendTestUnitReady(rig, drive);
                EXPECT_EQ(request->Status(), aspi::SS_ERR);
                EXPECT_EQ(request->block.SRB_TargStat, status);
                EXPECT_EQ(request->block.SRB_HaStat, 0);
                ExpectNoSense(*request);
            }};
}

Play TestUnitReadyPlay(Play::Kind kind, std::uint8_t key = 0, std::uint8_t asc = 0, std::uint8_t ascq = 0) {
    Play play;
    play.kind = kind;
    play.command = Play::Command::TestUnitReady;
    play.key = key;
    play.asc = asc;
    play.ascq = ascq;
    return play;
}

// A read whose reply the program needs whole, answered with `sent` bytes and GOOD status: a
// failed command (data underrun), and the bytes the drive did not send read as zeros.
Row ShortVendorReply(std::string name, Play::Command command, std::vector<std::uint8_t> cdb, std::uint32_t length,
                     std::uint32_t sent) {
    // For example, the flash-size row asks for 4 bytes and the drive sends 2. The result is SS_ERR
    // with HASTAT_DO_DU, bytes 2 and 3 read as zero, and the category is TransportError. Unlike
    // the short INQUIRY row, these reads do not ask for the residual count.
    Play play;
    play.kind = Play::Kind::ShortReply;
    play.command = command;
    play.replyLength = sent;
    return {std::move(name), play, [cdb, length, sent](LayerRig& rig, Address drive) {
                auto request = Exec(drive, cdb, kIn, length);
                EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_ERR);
                EXPECT_EQ(request->Status(), aspi::SS_ERR);
                EXPECT_EQ(request->block.SRB_HaStat, aspi::HASTAT_DO_DU);
                EXPECT_EQ(request->block.SRB_TargStat, 0);
                EXPECT_TRUE(std::all_of(request->buffer.begin() + sent, request->buffer.end(),
                                        [](std::uint8_t b) { return b == 0; }))
                    << "what the drive did not send reads as zeros";
                EXPECT_EQ(request->Category(), protocol::ResultCategory::TransportError);
            }};
}

// CHECK CONDITION with UNIT ATTENTION (06/29/00) asked with `senseLength` bytes of sense: no
// more than that and no more than the 18 bytes of fixed sense are written.
Row SenseCut(std::string name, std::uint8_t senseLength) {
    // Sense key 6 is UNIT ATTENTION. For example, 8 bytes asked means bytes 0 to 7 equal the fixed
    // sense and bytes 8 onward stay kStaleSense; 255 asked writes all 18 and leaves the rest
    // stale.
    return {std::move(name), TestUnitReadyPlay(Play::Kind::FixedSense, 0x06, 0x29, 0x00),
            [senseLength](LayerRig& rig, Address drive) {
                auto request = SendTestUnitReady(rig, drive, senseLength);
                EXPECT_EQ(request->Status(), aspi::SS_ERR);
                EXPECT_EQ(request->block.SRB_TargStat, aspi::STATUS_CHKCOND);
                // The lesser of the sense length asked for and the 18 bytes of fixed sense.
                const std::size_t written = std::min<std::size_t>(senseLength, 18);
                const auto whole = FixedSenseBytes(0x06, 0x29, 0x00);
                for (std::size_t i = 0; i < written; ++i) {
                    EXPECT_EQ(request->block.SenseArea[i], whole[i]) << "byte " << i;
                }
                for (std::size_t i = written; i < sizeof request->block.SenseArea; ++i) {
                    EXPECT_EQ(request->block.SenseArea[i], kStaleSense) << "byte " << i;
                }
            }};
}

std::vector<Row> MakeRows() {
    std::vector<Row> rows;

    rows.push_back({"AdapterInquiryOfThePresentAdapter", Play{}, [](LayerRig& rig, Address drive) {
                        // The high bits of the support information carry the status and the low
                        // byte the adapter count, which the inquiry's HA_Count must repeat.
                        const std::uint32_t support = rig.GetASPI32SupportInfo();
                        EXPECT_EQ(support >> 8, aspi::SS_COMP);
                        auto request = AdapterInquiry(drive.adapter);
                        ASSERT_EQ(rig.SendASPI32Command(&request), aspi::SS_COMP);
                        EXPECT_EQ(aspi::LoadStatus(&request), aspi::SS_COMP);
                        EXPECT_EQ(request.HA_Count, support & 0xFF);
                        EXPECT_GT(request.HA_Count, drive.adapter);
                        EXPECT_EQ(request.HA_SCSI_ID, 7);
                        EXPECT_NE(request.HA_ManagerId[0], 0) << "the layer names itself";
                        EXPECT_EQ(request.HA_Unique[2], 1) << "the residual count is offered";
                        EXPECT_GT(request.HA_Unique[3], drive.target) << "the target count reaches the drive";
                        std::uint32_t longest = 0;
                        // Bytes 4 to 7 are little-endian, so 65536 arrives as 00 00 01 00.
                        for (int i = 0; i < 4; ++i) longest |= std::uint32_t{request.HA_Unique[4 + i]} << (8 * i);
                        EXPECT_EQ(longest, kLongestTransfer);
                    }});
    rows.push_back({"AdapterInquiryOfAnAbsentAdapter", Play{}, [](LayerRig& rig, Address) {
                        // One past the last adapter index: the inquiry must fail with
                        // SS_INVALID_HA.
                        auto request = AdapterInquiry(AdapterCount(rig));
                        EXPECT_EQ(rig.SendASPI32Command(&request), aspi::SS_INVALID_HA);
                        EXPECT_EQ(aspi::LoadStatus(&request), aspi::SS_INVALID_HA);
                    }});
    rows.push_back({"DeviceTypeOfTheDrive", Play{}, [](LayerRig& rig, Address drive) {
                        auto request = DeviceType(drive.adapter, drive.target);
                        EXPECT_EQ(rig.SendASPI32Command(&request), aspi::SS_COMP);
                        EXPECT_EQ(aspi::LoadStatus(&request), aspi::SS_COMP);
                        EXPECT_EQ(request.SRB_DeviceType, aspi::DTYPE_CDROM);
                    }});
    rows.push_back({"DeviceTypeWhereNoDriveIs", Play{}, [](LayerRig& rig, Address drive) {
                        // Target 250 and LUN 1 name no drive on a present adapter and get
                        // SS_NO_DEVICE; an adapter past the count gets SS_INVALID_HA instead.
                        auto noTarget = DeviceType(drive.adapter, 250);
                        EXPECT_EQ(rig.SendASPI32Command(&noTarget), aspi::SS_NO_DEVICE);
                        EXPECT_EQ(aspi::LoadStatus(&noTarget), aspi::SS_NO_DEVICE);
                        auto otherLun = DeviceType(drive.adapter, drive.target, 1);
                        EXPECT_EQ(rig.SendASPI32Command(&otherLun), aspi::SS_NO_DEVICE);
                        EXPECT_EQ(aspi::LoadStatus(&otherLun), aspi::SS_NO_DEVICE);
                        auto noAdapter = DeviceType(AdapterCount(rig), 0);
                        EXPECT_EQ(rig.SendASPI32Command(&noAdapter), aspi::SS_INVALID_HA);
                        EXPECT_EQ(aspi::LoadStatus(&noAdapter), aspi::SS_INVALID_HA);
                        for (const auto* request : {&noTarget, &otherLun, &noAdapter}) {
                            EXPECT_EQ(request->SRB_DeviceType, 0xFF) << "no type is written where no drive is";
                        }
                    }});
    rows.push_back({"UnknownRequestCode", Play{}, [](LayerRig& rig, Address drive) {
                        auto request = DeviceType(drive.adapter, drive.target);
                        // A request code the layer does not know must leave the block's other
                        // fields alone.
                        request.SRB_Cmd = 0x7F;
                        EXPECT_EQ(rig.SendASPI32Command(&request), aspi::SS_INVALID_CMD);
                        EXPECT_EQ(aspi::LoadStatus(&request), aspi::SS_INVALID_CMD);
                        EXPECT_EQ(request.SRB_DeviceType, 0xFF) << "nothing else is written";
                        auto execute = Exec(drive, kInquiry, kIn, 36);
                        execute->block.SRB_Cmd = 0x07;  // reset device: not offered
                        EXPECT_EQ(rig.SendASPI32Command(&execute->block), aspi::SS_INVALID_CMD);
                        EXPECT_EQ(execute->Status(), aspi::SS_INVALID_CMD);
                        ExpectBufferLeft(*execute);
                        EXPECT_EQ(rig.CommandsReceived(), 0u);
                    }});
    rows.push_back({"NullRequest", Play{}, [](LayerRig& rig, Address) {
                        // A null block gets SS_ERR and has no status field to write.
                        EXPECT_EQ(rig.SendASPI32Command(nullptr), aspi::SS_ERR);
                    }});
    rows.push_back({"ExecuteWhereNoDriveIs", Play{}, [](LayerRig& rig, Address drive) {
                        // None of the three addresses reaches the drive, so the rig's command
                        // count stays at zero.
                        auto noAdapter = Exec({AdapterCount(rig), 0}, kInquiry, kIn, 36);
                        EXPECT_EQ(rig.SendASPI32Command(&noAdapter->block), aspi::SS_INVALID_HA);
                        EXPECT_EQ(noAdapter->Status(), aspi::SS_INVALID_HA);
                        auto noTarget = Exec({drive.adapter, 250}, kInquiry, kIn, 36);
                        EXPECT_EQ(rig.SendASPI32Command(&noTarget->block), aspi::SS_NO_DEVICE);
                        EXPECT_EQ(noTarget->Status(), aspi::SS_NO_DEVICE);
                        auto otherLun = Exec(drive, kInquiry, kIn, 36);
                        otherLun->block.SRB_Lun = 1;
                        EXPECT_EQ(rig.SendASPI32Command(&otherLun->block), aspi::SS_NO_DEVICE);
                        EXPECT_EQ(otherLun->Status(), aspi::SS_NO_DEVICE);
                        ExpectBufferLeft(*noTarget);
                        EXPECT_EQ(rig.CommandsReceived(), 0u);
                    }});

    rows.push_back(Refused("NoCdb", [](Request& r) { r.block.SRB_CDBLen = 0; }));
    // One byte past the 16 that the row's name allows.
    rows.push_back(Refused("CdbLongerThan16Bytes", [](Request& r) { r.block.SRB_CDBLen = 17; }));
    rows.push_back(Refused("DataWithoutABuffer", [](Request& r) { r.block.SRB_BufPointer = nullptr; }));
    // One byte more than the adapter inquiry reports as the longest transfer, with a buffer that
    // really has that many bytes.
    rows.push_back(Refused("MoreDataThanTheDriveTakes", [](Request& r) {
        r.buffer.assign(kLongestTransfer + 1, kStaleBuffer);
        r.block.SRB_BufPointer = r.buffer.data();
        r.block.SRB_BufLen = kLongestTransfer + 1;
    }));
    rows.push_back(Refused("BothDirections", [](Request& r) { r.block.SRB_Flags = kIn | kOut; }));
    rows.push_back(Refused("DataWithoutADirection", [](Request& r) { r.block.SRB_Flags = 0; }));
    // Exec's value-initialised block leaves SRB_PostProc null, so posting has no routine to call.
    rows.push_back(Refused("PostingWithoutARoutine", [](Request& r) { r.block.SRB_Flags |= aspi::SRB_POSTING; }));
    // Posting and event notification together are refused even with a valid routine.
    rows.push_back(Refused("BothAPostRoutineAndAnEvent", [](Request& r) {
        r.block.SRB_Flags |= aspi::SRB_POSTING | aspi::SRB_EVENT_NOTIFY;
        r.block.SRB_PostProc = reinterpret_cast<void*>(&CountPost);
    }));

    // Success leaves the sense area stale and, without SRB_ENABLE_RESIDUAL_COUNT, leaves
    // SRB_BufLen as sent; exactly one command reaches the drive.
    rows.push_back({"WholeReply", Play{}, [](LayerRig& rig, Address drive) {
                        auto request = Exec(drive, kInquiry, kIn, 36);
                        EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_COMP);
                        EXPECT_EQ(request->Status(), aspi::SS_COMP);
                        EXPECT_EQ(request->block.SRB_HaStat, 0);
                        EXPECT_EQ(request->block.SRB_TargStat, 0);
                        EXPECT_EQ(request->buffer[0], aspi::DTYPE_CDROM);
                        EXPECT_EQ(request->block.SenseArea[0], kStaleSense) << "success leaves the sense area alone";
                        EXPECT_EQ(request->block.SRB_BufLen, 36u) << "no residual count unless asked";
                        EXPECT_EQ(rig.CommandsReceived(), 1u);
                    }});
    {
        // The drive sends 36 of the 96 bytes asked for. With the residual-count flag this is
        // SS_COMP, bytes 36 to 95 read as zero, and SRB_BufLen becomes 96 - 36 = 60, the bytes not
        // sent.
        Play shortInquiry;
        shortInquiry.kind = Play::Kind::ShortReply;
        shortInquiry.replyLength = 36;
        rows.push_back({"ShortReplyWithGoodStatusAndTheResidualCount", shortInquiry, [](LayerRig& rig, Address drive) {
                            std::vector<std::uint8_t> cdb = kInquiry;
                            cdb[4] = 96;
                            auto request = Exec(drive, cdb, kIn | aspi::SRB_ENABLE_RESIDUAL_COUNT, 96);
                            EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_COMP);
                            EXPECT_EQ(request->buffer[0], aspi::DTYPE_CDROM);
                            EXPECT_TRUE(std::all_of(request->buffer.begin() + 36, request->buffer.end(),
                                                    [](std::uint8_t b) { return b == 0; }))
                                << "what the drive did not send reads as zeros";
                            EXPECT_EQ(request->block.SRB_BufLen, 60u) << "the residual count";
                        }});
    }
    {
        // The drive sends 40 of the 84 identity bytes. Without the residual flag this is a data
        // underrun: SS_ERR, bytes 40 to 83 zero, category TransportError.
        Play shortIdentity;
        shortIdentity.kind = Play::Kind::ShortReply;
        shortIdentity.command = Play::Command::ReadDriveIdentity;
        shortIdentity.replyLength = 40;
        rows.push_back({"ShortReplyToAReadWhoseLengthCounts", shortIdentity, [](LayerRig& rig, Address drive) {
                            auto request = Exec(drive, kReadDriveIdentity, kIn, kDriveIdentityLength);
                            EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_ERR);
                            EXPECT_EQ(request->block.SRB_HaStat, aspi::HASTAT_DO_DU);
                            EXPECT_EQ(request->block.SRB_TargStat, 0);
                            EXPECT_TRUE(std::all_of(request->buffer.begin() + 40, request->buffer.end(),
                                                    [](std::uint8_t b) { return b == 0; }));
                            EXPECT_EQ(request->Category(), protocol::ResultCategory::TransportError);
                        }});
    }
    // Flash size 2 of 4, vendor information 49 of 50, parameter block 8 of 128, boot area 16 of
    // 0x1000: a reply short by even one byte fails.
    rows.push_back(ShortVendorReply("ShortReplyToTheFlashSize", Play::Command::ReadFlashSize, kReadFlashSize, 4, 2));
    rows.push_back(
        ShortVendorReply("ShortReplyToTheVendorInformation", Play::Command::ReadVendorInfo, kReadVendorInfo, 50, 49));
    rows.push_back(ShortVendorReply("ShortReplyToAParameterBlock", Play::Command::ReadParameterBlock,
                                    kReadParameterBlock7, 128, 8));
    rows.push_back(ShortVendorReply("ShortReplyToAnImageRead", Play::Command::ReadImageData, kReadBootArea, 0x1000, 16));
    // Sense key 2 is NOT READY, which the program's classification must report as NotReady.
    rows.push_back({"CheckConditionWithFixedSense", TestUnitReadyPlay(Play::Kind::FixedSense, 0x02, 0x3A, 0x00),
                    [](LayerRig& rig, Address drive) {
                        auto request = SendTestUnitReady(rig, drive);
                        EXPECT_EQ(request->Status(), aspi::SS_ERR);
                        EXPECT_EQ(request->block.SRB_HaStat, 0);
                        EXPECT_EQ(request->block.SRB_TargStat, aspi::STATUS_CHKCOND);
                        const auto expected = FixedSenseBytes(0x02, 0x3A, 0x00);
                        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), request->block.SenseArea));
                        // Byte 18 lies past the 18 bytes asked for, so it must still hold the
                        // marker.
                        EXPECT_EQ(request->block.SenseArea[18], kStaleSense) << "only the 18 bytes asked for";
                        EXPECT_EQ(request->Category(), protocol::ResultCategory::NotReady);
                    }});
    // The drive answers in descriptor format; the layer must hand back fixed format with the same
    // key, ASC and ASCQ. Key 5 is ILLEGAL REQUEST.
    rows.push_back({"CheckConditionWithDescriptorSenseComesBackFixed",
                    TestUnitReadyPlay(Play::Kind::DescriptorSense, 0x05, 0x24, 0x00), [](LayerRig& rig, Address drive) {
                        auto request = SendTestUnitReady(rig, drive);
                        EXPECT_EQ(request->Status(), aspi::SS_ERR);
                        EXPECT_EQ(request->block.SRB_TargStat, aspi::STATUS_CHKCOND);
                        const auto expected = FixedSenseBytes(0x05, 0x24, 0x00);
                        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), request->block.SenseArea));
                        EXPECT_EQ(request->Category(), protocol::ResultCategory::IllegalRequest);
                    }});
    rows.push_back(SenseCut("SenseCutToTheRequestedLength", 8));
    rows.push_back(SenseCut("NoSenseAsked", 0));
    // Three bytes reach the sense key in byte 2 and nothing past it.
    rows.push_back(SenseCut("SenseCutTo3Bytes", 3));
    // 13 bytes include the ASC in byte 12 but not the ASCQ in byte 13; 14 bytes include both.
    rows.push_back(SenseCut("SenseCutTo13Bytes", 13));
    rows.push_back(SenseCut("SenseCutTo14Bytes", 14));
    rows.push_back(SenseCut("SenseAskedLongerThanTheDriveSends", 255));
    // CHECK CONDITION without sense data: the sense bytes asked for are zeroed, not left holding
    // the marker.
    rows.push_back({"CheckConditionWithoutSenseLeavesNoStaleSense", TestUnitReadyPlay(Play::Kind::NoSense),
                    [](LayerRig& rig, Address drive) {
                        auto request = SendTestUnitReady(rig, drive);
                        EXPECT_EQ(request->Status(), aspi::SS_ERR);
                        EXPECT_EQ(request->block.SRB_TargStat, aspi::STATUS_CHKCOND);
                        EXPECT_EQ(request->block.SRB_HaStat, 0);
                        ExpectNoSense(*request);
                    }});
    // The SCSI BUSY, RESERVATION CONFLICT and TASK SET FULL status bytes, none of which is GOOD or
    // CHECK CONDITION.
    rows.push_back(OtherStatus("BusyStatus", 0x08));
    rows.push_back(OtherStatus("ReservationConflictStatus", 0x18));
    rows.push_back(OtherStatus("TaskSetFullStatus", 0x28));
    {
        // The drive takes 16 of 128 bytes written and reports GOOD; the layer must still report
        // SS_ERR with HASTAT_DO_DU.
        Play shortWrite;
        shortWrite.kind = Play::Kind::ShortWrite;
        shortWrite.replyLength = 16;
        rows.push_back({"ShortWriteWithGoodStatusIsNotSuccess", shortWrite, [](LayerRig& rig, Address drive) {
                            auto request = Exec(drive, kWriteParameterBlock7, kOut, 128);
                            EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_ERR);
                            EXPECT_EQ(request->block.SRB_HaStat, aspi::HASTAT_DO_DU);
                            EXPECT_EQ(request->block.SRB_TargStat, 0);
                            EXPECT_EQ(request->Category(), protocol::ResultCategory::TransportError);
                        }});
    }
    // A timeout reports SS_ERR with HASTAT_COMMAND_TIMEOUT, a zero target status and zeroed sense.
    rows.push_back({"Timeout", TestUnitReadyPlay(Play::Kind::Timeout), [](LayerRig& rig, Address drive) {
                        auto request = SendTestUnitReady(rig, drive);
                        EXPECT_EQ(request->Status(), aspi::SS_ERR);
                        EXPECT_EQ(request->block.SRB_HaStat, aspi::HASTAT_COMMAND_TIMEOUT);
                        EXPECT_EQ(request->block.SRB_TargStat, 0);
                        ExpectNoSense(*request);
                        EXPECT_EQ(request->Category(), protocol::ResultCategory::Timeout);
                    }});
    {
        // A read that times out must zero the whole buffer rather than leave kStaleBuffer in it.
        Play inquiryTimesOut;
        inquiryTimesOut.kind = Play::Kind::Timeout;
        rows.push_back({"TimedOutReadLeavesAnEmptyReply", inquiryTimesOut, [](LayerRig& rig, Address drive) {
                            auto request = Exec(drive, kInquiry, kIn, 36);
                            EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_ERR);
                            EXPECT_EQ(request->block.SRB_HaStat, aspi::HASTAT_COMMAND_TIMEOUT);
                            EXPECT_TRUE(std::all_of(request->buffer.begin(), request->buffer.end(),
                                                    [](std::uint8_t b) { return b == 0; }))
                                << "a reply that never came reads as zeros, never as the buffer's old bytes";
                        }});
        // A drive that leaves during INQUIRY gives SS_NO_DEVICE, with the buffer zeroed as for a
        // timeout.
        Play inquiryLeaves;
        inquiryLeaves.kind = Play::Kind::Leaves;
        rows.push_back({"ReadFromADriveThatLeavesLeavesAnEmptyReply", inquiryLeaves, [](LayerRig& rig, Address drive) {
                            auto request = Exec(drive, kInquiry, kIn, 36);
                            EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_NO_DEVICE);
                            EXPECT_TRUE(std::all_of(request->buffer.begin(), request->buffer.end(),
                                                    [](std::uint8_t b) { return b == 0; }));
                        }});
    }
    // Once gone, the drive stays gone for the device-type request and for every later command.
    rows.push_back({"DriveThatLeaves", TestUnitReadyPlay(Play::Kind::Leaves), [](LayerRig& rig, Address drive) {
                        auto request = SendTestUnitReady(rig, drive);
                        EXPECT_EQ(request->Status(), aspi::SS_NO_DEVICE);
                        EXPECT_EQ(request->Category(), protocol::ResultCategory::DeviceGone);
                        auto type = DeviceType(drive.adapter, drive.target);
                        EXPECT_EQ(rig.SendASPI32Command(&type), aspi::SS_NO_DEVICE) << "gone for the device type too";
                        auto later = Exec(drive, kInquiry, kIn, 36);
                        EXPECT_EQ(rig.SendASPI32Command(&later->block), aspi::SS_NO_DEVICE);
                    }});

    // The send returns SS_PENDING at once. The routine must see the final status already written,
    // and after 20 ms more it must still have been called only once.
    rows.push_back({"CompletionByPostRoutine", Play{}, [](LayerRig& rig, Address drive) {
                        auto request = Exec(drive, kInquiry, kIn | aspi::SRB_POSTING, 36);
                        request->block.SRB_PostProc = reinterpret_cast<void*>(&CountPost);
                        EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_PENDING);
                        ASSERT_TRUE(WaitFor([&] { return request->posts.load() > 0; })) << "the post routine is called";
                        EXPECT_EQ(request->Status(), aspi::SS_COMP) << "the status is written before the call";
                        EXPECT_EQ(request->buffer[0], aspi::DTYPE_CDROM);
                        std::this_thread::sleep_for(std::chrono::milliseconds(20));
                        EXPECT_EQ(request->posts.load(), 1) << "once";
                    }});
    // SRB_PostProc carries the event instead of a routine; the layer must set the event after
    // writing the status.
    rows.push_back({"CompletionByEvent", Play{}, [](LayerRig& rig, Address drive) {
                        CompletionEvent event;
                        auto request = Exec(drive, kInquiry, kIn | aspi::SRB_EVENT_NOTIFY, 36);
                        request->block.SRB_PostProc = event.Target();
                        EXPECT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_PENDING);
                        ASSERT_TRUE(event.Wait()) << "the event is set";
                        EXPECT_EQ(request->Status(), aspi::SS_COMP);
                        EXPECT_EQ(request->buffer[0], aspi::DTYPE_CDROM);
                    }});
    {
        // The row releases the rig only after the abort, so the second request is still behind the
        // first when it is aborted. The aborted one is posted once, never reaches the drive and
        // never completes later.
        Play slow;
        slow.kind = Play::Kind::Slow;
        rows.push_back({"AbortOfAPendingRequest", slow, [](LayerRig& rig, Address drive) {
                            auto first = Exec(drive, kInquiry, kIn | aspi::SRB_POSTING, 36);
                            first->block.SRB_PostProc = reinterpret_cast<void*>(&CountPost);
                            auto second = Exec(drive, kInquiry, kIn | aspi::SRB_POSTING, 36);
                            second->block.SRB_PostProc = reinterpret_cast<void*>(&CountPost);
                            EXPECT_EQ(rig.SendASPI32Command(&first->block), aspi::SS_PENDING);
                            EXPECT_EQ(rig.SendASPI32Command(&second->block), aspi::SS_PENDING);
                            EXPECT_EQ(Abort(rig, drive.adapter, &second->block), aspi::SS_COMP);
                            EXPECT_EQ(second->Status(), aspi::SS_ABORTED);
                            EXPECT_EQ(second->posts.load(), 1) << "an aborted request is signalled too";
                            ExpectBufferLeft(*second);
                            rig.Release();
                            ASSERT_TRUE(WaitFor([&] { return first->posts.load() > 0; }));
                            EXPECT_EQ(first->Status(), aspi::SS_COMP) << "the request ahead of it is not touched";
                            EXPECT_EQ(rig.CommandsReceived(), 1u) << "the aborted request never reached the drive";
                            std::this_thread::sleep_for(std::chrono::milliseconds(20));
                            EXPECT_EQ(second->Status(), aspi::SS_ABORTED) << "nothing completes it later";
                            EXPECT_EQ(second->posts.load(), 1);
                            ExpectBufferLeft(*second);
                        }});
    }
    // Aborting a completed request succeeds and leaves its status as it was; the same abort on an
    // absent adapter gets SS_INVALID_HA.
    rows.push_back({"AbortOfARequestThatHasCompleted", Play{}, [](LayerRig& rig, Address drive) {
                        auto request = Exec(drive, kInquiry, kIn, 36);
                        ASSERT_EQ(rig.SendASPI32Command(&request->block), aspi::SS_COMP);
                        EXPECT_EQ(Abort(rig, drive.adapter, &request->block), aspi::SS_COMP);
                        EXPECT_EQ(request->Status(), aspi::SS_COMP) << "left as it completed";
                        EXPECT_EQ(Abort(rig, AdapterCount(rig), &request->block), aspi::SS_INVALID_HA);
                    }});
    return rows;
}

}  // namespace

// Built on the first call and shared by every later caller, since a function-local static is
// initialised once.
const std::vector<Row>& Rows() {
    static const std::vector<Row> rows = MakeRows();
    return rows;
}

// SCOPED_TRACE names the row in any failure. GTEST_SKIP marks the test skipped and returns before
// the drive is prepared.
void RunRow(LayerRig& rig, const Row& row) {
    SCOPED_TRACE(row.name);
    if (!rig.CanPlay(row.play.kind)) GTEST_SKIP() << "this layer's drive cannot play the row";
    const Address drive = rig.Prepare(row.play);
    row.check(rig, drive);
}

// Fixed-format sense is response code 0x70 in byte 0, the key in byte 2, an additional length of
// 10 in byte 7 (8 + 10 = 18 bytes), and the ASC and ASCQ in bytes 12 and 13.
std::vector<std::uint8_t> FixedSenseBytes(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    std::vector<std::uint8_t> sense(18, 0);
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    return sense;
}

// Descriptor format is 0x72, then the key, ASC and ASCQ in bytes 1 to 3, and an additional length
// of 0 in byte 7: no descriptors.
std::vector<std::uint8_t> DescriptorSenseBytes(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq) {
    return {0x72, key, asc, ascq, 0, 0, 0, 0};
}

// Fills the first 36 bytes with an INQUIRY reply for a removable CD-ROM padded with spaces; its
// additional length of 31 makes 5 + 31 = 36. Each byte past 36 holds the low byte of its own
// index, so a short reply can be told from a full one.
void FillReply(std::span<std::uint8_t> data) {
    std::array<std::uint8_t, 36> inquiry;
    inquiry.fill(0x20);
    inquiry[0] = aspi::DTYPE_CDROM;
    inquiry[1] = 0x80;  // removable
    inquiry[2] = 0x05;
    inquiry[3] = 0x02;
    inquiry[4] = 31;
    for (std::size_t i = 0; i < data.size(); ++i) {
        data[i] = i < inquiry.size() ? inquiry[i] : static_cast<std::uint8_t>(i);
    }
}

}  // namespace layer_contract
