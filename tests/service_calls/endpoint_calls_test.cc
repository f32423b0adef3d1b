// One call of each endpoint family against the local service: its success
// and its typical failure.
#include <gtest/gtest.h>

#include <fstream>

#include "base/text_conversion.h"
#include "app/service_calls/account_list_calls.h"
#include "app/service_calls/adb_calls.h"
#include "app/service_calls/cloud_drive_calls.h"
#include "app/service_calls/group_calls.h"
#include "app/service_calls/lending_calls.h"
#include "app/service_calls/payment_calls.h"
#include "app/service_calls/voucher_calls.h"
#include "tests/service_calls/service_test_support.h"

namespace velmora {
namespace {

using nlohmann::json;
using testing::ServiceCallTest;

TEST_F(ServiceCallTest, DeviceGroupsAndRemarks) {
  std::wstring error;
  std::vector<std::wstring> groups;
  ASSERT_TRUE(ListDeviceGroups(state_.get(), &groups, &error)) << error;
  EXPECT_EQ(groups, (std::vector<std::wstring>{L"默认分组", L"工作"}));
  // The vector still holds two names from the call above, so finding it empty afterwards proves
  // that a failure clears the output.
  Fail("/device-groups", 200, R"({"groups":["a"]})");
  EXPECT_FALSE(ListDeviceGroups(state_.get(), &groups, &error));
  EXPECT_EQ(error, L"设备分组返回格式异常。");
  EXPECT_TRUE(groups.empty());
  // Creating a group posts to the same path as listing, so the planted reply has to go first.
  service().faults().ClearAll();

  EXPECT_FALSE(CreateDeviceGroup(state_.get(), L" \t ", &error));
  EXPECT_EQ(error, L"请输入分组名称。");
  // Group names are trimmed before they are sent, and one that is blank after trimming is refused.
  ASSERT_TRUE(CreateDeviceGroup(state_.get(), L"  新组 ", &error)) << error;
  EXPECT_EQ(Seen("/device-groups").back().body, R"({"group_name":"新组"})");
  EXPECT_FALSE(CreateDeviceGroup(state_.get(), L"新组", &error));
  EXPECT_EQ(error, L"分组已存在");

  // Starting at -1 shows that a refused move still writes 0 to the count.
  int moved = -1;
  // Ids of zero or below are discarded, and here that leaves no device to move.
  EXPECT_FALSE(MoveDevicesToGroup(state_.get(), {0, -3}, L"新组", &moved, &error));
  EXPECT_EQ(error, L"请先选择设备。");
  EXPECT_EQ(moved, 0);
  // A blank target is not an error: it stands for the default group, as the request body shows.
  ASSERT_TRUE(MoveDevicesToGroup(state_.get(), {1}, L"   ", &moved, &error)) << error;
  EXPECT_EQ(Seen("/device-groups/move").back().body, R"({"device_ids":[1],"target_group":"默认分组"})");

  struct DeleteCase {
    const wchar_t* group;
    const wchar_t* move_to;
    const wchar_t* text;
  };
  // Names are compared after trimming, and an empty group name counts as the default group. In the
  // third row the two names differ by a leading space alone and are still the same group.
  const DeleteCase refused[] = {{L" 默认分组 ", L"", L"默认分组不能删除。"},
                                {L"", L"工作", L"默认分组不能删除。"},
                                {L"工作", L" 工作", L"移动目标不能与删除分组相同。"}};
  for (const DeleteCase& c : refused) {
    EXPECT_FALSE(DeleteDeviceGroup(state_.get(), c.group, c.move_to, &moved, &error));
    EXPECT_EQ(error, c.text);
  }
  // The refusals above were decided locally, so no delete request was recorded.
  EXPECT_TRUE(Seen("/device-groups/delete").empty());
  ASSERT_TRUE(DeleteDeviceGroup(state_.get(), L"工作", L"", &moved, &error)) << error;
  EXPECT_EQ(moved, 1);
  EXPECT_EQ(Seen("/device-groups/delete").back().body, R"({"group_name":"工作","move_to":"默认分组"})");

  EXPECT_FALSE(UpdateDeviceRemark(state_.get(), 0, L"x", &error));
  EXPECT_EQ(error, L"设备不存在。");
  // Unlike a group name, a remark is sent with its outer spaces intact.
  ASSERT_TRUE(UpdateDeviceRemark(state_.get(), 2, L" 备用 ", &error)) << error;
  EXPECT_EQ(Seen("/devices/update").back().body, R"({"device_id":2,"remark":" 备用 "})");
  // Id 0 above and the unlisted id 99 give texts that differ by the final full stop alone, so the
  // two failures can be told apart.
  EXPECT_FALSE(UpdateDeviceRemark(state_.get(), 99, L"", &error));
  EXPECT_EQ(error, L"设备不存在");
}

// The service has moved the devices by the time its reply is read; a count
// of the wrong type must not turn that into a failure.
TEST_F(ServiceCallTest, MovedCountPreferencesAndMalformedCounts) {
  std::wstring error;
  int moved = -1;
  Fail("/device-groups/move", 200, R"({"moved":2,"moved_count":3})");
  Fail("/device-groups/delete", 200, R"({"moved":2,"moved_count":3})");
  // The planted replies carry both members: the move takes 2 from moved, and the delete takes 3
  // from moved_count.
  ASSERT_TRUE(MoveDevicesToGroup(state_.get(), {1}, L"g", &moved, &error));
  EXPECT_EQ(moved, 2);
  ASSERT_TRUE(DeleteDeviceGroup(state_.get(), L"g", L"", &moved, &error));
  EXPECT_EQ(moved, 3);
  Fail("/device-groups/move", 200, R"({"moved":"two"})");
  ASSERT_TRUE(MoveDevicesToGroup(state_.get(), {1}, L"g", &moved, &error)) << error;
  // The count held 3 before this call, so an unreadable value is written as 0 and does not leave
  // the older number standing.
  EXPECT_EQ(moved, 0);
  Fail("/device-groups/move", 200, "ok");
  ASSERT_TRUE(MoveDevicesToGroup(state_.get(), {1}, L"g", &moved, &error));
  EXPECT_EQ(moved, 0);
}

TEST_F(ServiceCallTest, PlanAndOrderListsSkipOnlyTheMalformedItem) {
  std::wstring error;
  Fail("/pricing/packages", 200,
       R"([{"id":1,"name":"甲"},{"id":2,"name":null},5,{"id":3,"prices":{"day":"cheap"}},{"id":4}])");
  std::vector<PackageRecord> packages;
  ASSERT_TRUE(ListPricingPackages(state_.get(), &packages, &error)) << error;
  // Id 2 has a null name, the third item is a bare number and id 3 has a text price, so 1 and 4
  // remain. Id 4 has no name or prices and still counts as well formed.
  ASSERT_EQ(packages.size(), 2u);
  EXPECT_EQ(packages[0].id, 1);
  EXPECT_EQ(packages[1].id, 4);
  EXPECT_EQ(Seen("/pricing/packages").back().target, "/pricing/packages?limit=200");

  Fail("/pay/orders", 200, R"({"orders":[]})");
  // Two blank orders are put in first so that the failed call can be seen to empty the vector.
  std::vector<OrderRecord> orders(2);
  EXPECT_FALSE(ListPayOrders(state_.get(), &orders, &error));
  EXPECT_EQ(error, L"订单列表返回格式异常。");
  EXPECT_TRUE(orders.empty());
  service().faults().ClearAll();
  // The output pointer is optional for this call.
  ASSERT_TRUE(ListPayOrders(state_.get(), nullptr, &error));
}

TEST_F(ServiceCallTest, CloudDriveListUploadDeleteAndPush) {
  const std::string base = state_->prefs.api_base_url;
  std::wstring error;
  std::vector<CloudFileRecord> files;
  // The calls come in two forms, one taking the address and token directly and one taking state_.
  // This listing uses the first, which matters for the revision checked further down.
  ASSERT_TRUE(ListCloudFiles(base, testing::kToken, &files, &error)) << error;
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].file_name, L"a.txt");

  // The name mixes non-ASCII letters, a space and double quotes; the quotes must be escaped, as
  // they would end the quoted filename in the part header early.
  const std::filesystem::path local = folder_ / "照片 \"1\".bin";
  std::string content;
  // 7 shares no factor with 256, so the low byte runs through every value in each 256 steps,
  // including zero, CR and LF. A body handled as text would be damaged.
  for (int i = 0; i < 200000; ++i) content += static_cast<char>(i * 7);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the upload reads it.
  std::ofstream(local, std::ios::binary) << content;
  CloudFileRecord uploaded;
  ASSERT_TRUE(UploadCloudFile(base, testing::kToken, app::Utf8ToWide(local.string()), &uploaded, &error)) << error;
  EXPECT_GT(uploaded.id, 0);
  EXPECT_EQ(uploaded.file_name, L"照片 %221%22.bin");
  EXPECT_EQ(uploaded.file_size, static_cast<std::int64_t>(content.size()));

  const local_service::RecordedRequest upload = Seen("/files/upload").back();
  const std::string content_type = upload.Header("Content-Type").value_or("");
  const std::string prefix = "multipart/form-data; boundary=----VelmoraBoundary";
  ASSERT_EQ(content_type.rfind(prefix, 0), 0u) << content_type;
  // The cut is made after "boundary=" and not after the whole prefix, so the boundary keeps its
  // own leading dashes, which the length below depends on.
  const std::string boundary = content_type.substr(std::string("multipart/form-data; boundary=").size());
  // The announced length covers the part header, the file bytes and the closing delimiter. The
  // escaped name has to be used here, since each quote grows from one byte to three.
  const std::size_t length = MultipartFilePrefix(boundary, "照片 %221%22.bin").size() + content.size() +
                             MultipartFileSuffix(boundary).size();
  EXPECT_EQ(upload.Header("Content-Length"), std::to_string(length));
  ASSERT_EQ(upload.parts.size(), 1u);
  EXPECT_EQ(upload.parts[0].name, "file");
  EXPECT_EQ(upload.parts[0].filename, "照片 %221%22.bin");
  EXPECT_EQ(upload.parts[0].content_type, "application/octet-stream");
  // Comparing inside EXPECT_TRUE keeps a mismatch from printing 200000 binary bytes.
  EXPECT_TRUE(upload.parts[0].content == content);

  const std::filesystem::path empty_file = folder_ / "empty.dat";
  std::ofstream(empty_file).close();
  ASSERT_TRUE(UploadCloudFile(state_.get(), app::Utf8ToWide(empty_file.string()), &uploaded, &error)) << error;
  EXPECT_EQ(uploaded.file_size, 0);
  // An empty file must still produce a part, with no content, and not a body without parts.
  ASSERT_EQ(Seen("/files/upload").back().parts.size(), 1u);
  EXPECT_TRUE(Seen("/files/upload").back().parts[0].content.empty());

  const std::size_t uploads = Seen("/files/upload").size();
  // A made-up id is set so that the reset to 0 on a refused upload becomes visible.
  uploaded.id = 5;
  EXPECT_FALSE(UploadCloudFile(base, testing::kToken, L"", &uploaded, &error));
  EXPECT_EQ(error, L"请选择要上传的文件。");
  EXPECT_EQ(uploaded.id, 0);
  EXPECT_FALSE(UploadCloudFile(base, testing::kToken, app::Utf8ToWide((folder_ / "missing").string()), &uploaded, &error));
  EXPECT_EQ(error, L"读取文件失败。");
  // A path that ends in a separator names a folder, which cannot be read as a file.
  EXPECT_FALSE(UploadCloudFile(base, testing::kToken, app::Utf8ToWide(folder_.string()) + L"/", &uploaded, &error));
  EXPECT_EQ(error, L"读取文件失败。");
  // The count taken earlier is unchanged, so the three failures above sent nothing.
  EXPECT_EQ(Seen("/files/upload").size(), uploads);
  // Nothing follows the last separator here, so a fixed name takes its place.
  EXPECT_EQ(MultipartFileName(L"/tmp/folder/"), "upload.bin");
  // Backslashes separate folders too. CR and LF are percent-encoded along with the quote, as a raw
  // line break would split the part header.
  EXPECT_EQ(MultipartFileName(L"C:\\data\\a\r\nb\".txt"), "a%0D%0Ab%22.txt");

  EXPECT_FALSE(DeleteCloudFile(base, testing::kToken, 0, &error));
  EXPECT_EQ(error, L"文件不存在。");
  ASSERT_TRUE(DeleteCloudFile(state_.get(), 31, &error)) << error;
  EXPECT_EQ(Seen("/files/delete").back().body, R"({"file_id":31})");
  // The first delete used the entry up, so the same id now fails with the service's answer.
  EXPECT_FALSE(DeleteCloudFile(state_.get(), 31, &error));
  EXPECT_EQ(error, L"文件不存在");
  EXPECT_FALSE(PushCloudFileToDevice(base, testing::kToken, 31, 0, &error));
  EXPECT_EQ(error, L"推送参数无效。");
  std::vector<CloudFileRecord> listed;
  ASSERT_TRUE(ListCloudFiles(state_.get(), &listed, &error)) << error;
  // One file at the start, less the deleted one, plus the two uploads gives two.
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(state_->cloud_files.size(), 2u);
  // The revision is 1 although this is the second listing: the earlier one did not go through
  // state_, and the upload and delete made through it did not raise the count.
  EXPECT_EQ(state_->cloud_files_revision, 1u);
  ASSERT_TRUE(PushCloudFileToDevice(state_.get(), listed[0].id, 1, &error)) << error;
  EXPECT_EQ(Seen("/files/push").back().body, "{\"device_id\":1,\"file_id\":" + std::to_string(listed[0].id) + "}");

  // One file with a malformed member no longer hides the others.
  Fail("/files", 200, R"([{"id":1,"file_name":"a","sha256":null},{"id":2,"file_name":"b"}])");
  ASSERT_TRUE(ListCloudFiles(state_.get(), &listed, &error)) << error;
  ASSERT_EQ(listed.size(), 1u);
  // Id 1 has a null sha256 and is skipped; id 2 lacks that member and is kept.
  EXPECT_EQ(listed[0].id, 2);
  Fail("/files", 200, R"({"files":[]})");
  EXPECT_FALSE(ListCloudFiles(state_.get(), &listed, &error));
  EXPECT_EQ(error, L"云盘文件列表返回格式异常。");
  // The failed listing leaves the stored list from the previous success in place.
  EXPECT_EQ(state_->cloud_files.size(), 1u);
}

TEST(CloudDriveBody, MultipartBytesAroundTheFile) {
  const std::string boundary = MakeMultipartBoundary();
  EXPECT_EQ(boundary.rfind("----VelmoraBoundary", 0), 0u);
  // Two calls in a row must give different boundaries.
  EXPECT_NE(boundary, MakeMultipartBoundary());
  // The delimiter line is two dashes followed by the boundary, so four leading dashes become six.
  // The blank line at the end separates the part header from the file bytes.
  EXPECT_EQ(MultipartFilePrefix("----VelmoraBoundary42", "照片.png"),
            "------VelmoraBoundary42\r\nContent-Disposition: form-data; name=\"file\"; filename=\"照片.png\"\r\n"
            "Content-Type: application/octet-stream\r\n\r\n");
  // The leading CRLF belongs to the delimiter and not to the file, and the two trailing dashes
  // mark the end of the body.
  EXPECT_EQ(MultipartFileSuffix("----VelmoraBoundary42"), "\r\n------VelmoraBoundary42--\r\n");
}

TEST_F(ServiceCallTest, PaymentOrders) {
  std::wstring error;
  PaymentOrder order;
  EXPECT_FALSE(CreatePurchaseOrder(state_.get(), 0, "month", &order, &error));
  EXPECT_EQ(error, L"请选择购买套餐。");
  ASSERT_TRUE(CreatePurchaseOrder(state_.get(), 7, "month", &order, &error)) << error;
  EXPECT_EQ(Seen("/pay/alipay/create").back().body,
            R"({"client":"pc","lease_id":0,"mode":"new","package_id":7,"plan":"month"})");
  EXPECT_FALSE(order.pay_url.empty());
  // Amounts arrive in cents and the yuan value follows from them: 30000 / 100 = 300.
  EXPECT_EQ(order.amount_cent, 30000);
  EXPECT_DOUBLE_EQ(order.amount_yuan, 300);
  EXPECT_EQ(order.package_name, L"标准");
  EXPECT_EQ(order.qr_expires_in, 900);

  OrderRecord status;
  // The order number is broken up with blanks at both ends and a space and newline after its
  // second character; the target checked below shows that the inner ones are removed as well.
  ASSERT_TRUE(QueryPayOrderStatus(state_.get(), " " + order.out_trade_no.substr(0, 2) + " \n" +
                                                    order.out_trade_no.substr(2) + "\t",
                                  &status, &error))
      << error;
  EXPECT_EQ(Seen("/pay/orders/status").back().target, "/pay/orders/status?out_trade_no=" + order.out_trade_no);
  EXPECT_EQ(status.status, "pending");
  EXPECT_FALSE(QueryPayOrderStatus(state_.get(), " \r\n", &status, &error));
  EXPECT_EQ(error, L"订单号缺失。");
  EXPECT_FALSE(QueryPayOrderStatus(state_.get(), "NOPE", &status, &error));
  EXPECT_EQ(error, L"订单不存在");

  EXPECT_FALSE(CreateRenewalOrder(state_.get(), 0, 7, "day", &order, &error));
  EXPECT_EQ(error, L"当前设备暂不可续费。");
  ASSERT_TRUE(CreateRenewalOrder(state_.get(), 11, 7, "day", &order, &error)) << error;
  EXPECT_EQ(order.mode, "renew");

  struct Case {
    const char* reply;
    std::wstring text;
  };
  // An order without a payment link or QR code is useless to the caller, so it fails. A malformed
  // member passes the JSON library's exception text on as the error. 1e30 exceeds 64 bits and
  // 4294967296 is 2^32, one past the largest unsigned 32-bit value; both are refused and not cut
  // down to size.
  const Case cases[] = {
      {R"({"out_trade_no":"T1"})", L"支付信息缺失。"},
      {"[]", L"续费订单返回格式异常。"},
      {R"({"pay_url":null})", L"[json.exception.type_error.302] type must be string, but is null"},
      {R"({"pay_url":"u","amount":{"cent":1e30}})",
       L"[json.exception.type_error.302] type must be a number that fits a 64-bit integer, but is the number "
       L"1e+30"},
      {R"({"pay_url":"u","qr_expires_in":4294967296})",
       L"[json.exception.type_error.302] type must be a number that fits a 32-bit integer, but is the number "
       L"4294967296"},
  };
  for (const Case& c : cases) {
    Fail("/pay/alipay/create", 200, c.reply);
    EXPECT_FALSE(CreateRenewalOrder(state_.get(), 11, 0, "day", &order, &error));
    EXPECT_EQ(error, c.text) << c.reply;
    // The order held a number from the renewal above, and the first reply even supplies T1, so a
    // failed call must hand back a blank order.
    EXPECT_TRUE(order.out_trade_no.empty());
  }
  Fail("/pay/alipay/create", 200, R"({"pay_qr_code":"q","amount":{"cent":-990}})");
  // A QR code without a link is enough, and a negative amount keeps its sign: -990 cents is -9.90
  // yuan.
  ASSERT_TRUE(CreatePurchaseOrder(state_.get(), 7, "day", &order, &error));
  EXPECT_DOUBLE_EQ(order.amount_yuan, -9.9);
}

TEST_F(ServiceCallTest, VoucherAndAuthorisationCodes) {
  std::wstring error;
  ActivationCodeInfo info;
  EXPECT_FALSE(CheckActivationCode(state_.get(), L"REN-1", "later", &info, &error));
  EXPECT_EQ(error, L"兑换用途不正确。");
  // The complaint is about the code, which shows that " new " was accepted as a mode once its
  // spaces were trimmed.
  EXPECT_FALSE(CheckActivationCode(state_.get(), L"  \t", " new ", &info, &error));
  EXPECT_EQ(error, L"请输入激活码。");
  // The code is trimmed and upper-cased, and the mode is matched without regard to case or outer
  // spaces; "Renewal" is one of the words mapped to renew.
  ASSERT_TRUE(CheckActivationCode(state_.get(), L"  ren-1  ", " Renewal ", &info, &error)) << error;
  EXPECT_EQ(Seen("/activation-codes/check").back().body, R"({"code":"REN-1","mode":"renew"})");
  EXPECT_EQ(info.plan, "day");
  EXPECT_EQ(info.package_name, L"标准");
  ASSERT_EQ(info.renewable_devices.size(), 2u);
  EXPECT_EQ(info.renewable_devices[0].label, L"主机");
  EXPECT_EQ(info.renewable_devices[0].detail, L"A1 · 租期 30天 · 到期 2099-01-01T00:00:00Z");
  EXPECT_EQ(info.renewable_devices[1].label, L"云手机A2");
  // A single recorded request confirms that the two refusals above never reached the service.
  EXPECT_EQ(Seen("/activation-codes/check").size(), 1u);

  ActivationRedeemResult redeemed;
  // Both the code and the device are missing; the device is reported first.
  EXPECT_FALSE(RedeemActivationCode(state_.get(), L"", "renew", 0, &redeemed, &error));
  EXPECT_EQ(error, L"请选择续费机器。");
  // CREATE is another word for new, and the device id 42 is left out of the body because a new
  // lease does not take one.
  ASSERT_TRUE(RedeemActivationCode(state_.get(), L"new-1", "CREATE", 42, &redeemed, &error)) << error;
  EXPECT_EQ(Seen("/activation-codes/redeem").back().body, R"({"code":"NEW-1","mode":"new"})");
  EXPECT_GT(redeemed.device_id, 0);
  EXPECT_EQ(redeemed.package_name, L"标准");
  EXPECT_FALSE(RedeemActivationCode(state_.get(), L"NEW-1", "new", 0, &redeemed, &error));
  EXPECT_EQ(error, L"激活码已使用");
  // The result still held the device from the first redemption, so a failure has to reset it.
  EXPECT_EQ(redeemed.device_id, 0);
  // In renew mode, here spelled extend, the device id is sent.
  ASSERT_TRUE(RedeemActivationCode(state_.get(), L"REN-1", "extend", 2, &redeemed, &error)) << error;
  EXPECT_EQ(Seen("/activation-codes/redeem").back().body, R"({"code":"REN-1","device_id":2,"mode":"renew"})");

  LeaseAuthRedeemResult lent;
  EXPECT_FALSE(RedeemLeaseAuthCode(state_.get(), L" ", &lent, &error));
  EXPECT_EQ(error, L"请输入授权码。");
  ASSERT_TRUE(RedeemLeaseAuthCode(state_.get(), L"la-1", &lent, &error)) << error;
  EXPECT_EQ(lent.code, L"LA-1");
  EXPECT_EQ(lent.device_id, 77);
  EXPECT_EQ(lent.device_label, L"借来的");

  // A redeemed code is used up at the service: a malformed member of the
  // reply must not report a failure.
  Fail("/lease-auth-codes/redeem", 200, R"({"lease_id":"nine","device_label":5,"device_id":4})");
  ASSERT_TRUE(RedeemLeaseAuthCode(state_.get(), L"x-2", &lent, &error)) << error;
  // The reply has no code, so the result falls back to the one entered, in upper case. The
  // unreadable lease id becomes 0 while the valid device id beside it is still read.
  EXPECT_EQ(lent.code, L"X-2");
  EXPECT_EQ(lent.lease_id, 0);
  EXPECT_EQ(lent.device_id, 4);
  Fail("/activation-codes/check", 200, R"({"plan":5})");
  // Checking is stricter than redeeming: here a member of the wrong type makes the call fail.
  EXPECT_FALSE(CheckActivationCode(state_.get(), L"A", "new", &info, &error));
  EXPECT_NE(error.find(L"type must be string"), std::wstring::npos);
  Fail("/activation-codes/check", 200, "[]");
  EXPECT_FALSE(CheckActivationCode(state_.get(), L"A", "new", &info, &error));
  EXPECT_EQ(error, L"激活码校验返回格式异常。");
}

TEST_F(ServiceCallTest, AdbCommands) {
  std::wstring error;
  std::vector<AdbCommand> commands;
  EXPECT_FALSE(ListAdbCommands(state_.get(), {0, -1}, &commands, &error));
  EXPECT_EQ(error, L"请先选择设备。");
  // Ids of zero or below and repeats are dropped and the order of first appearance is kept: 1, 3,
  // 1, -1, 0, 2 becomes 1,3,2.
  ASSERT_TRUE(ListAdbCommands(state_.get(), {1, 3, 1, -1, 0, 2}, &commands, &error)) << error;
  EXPECT_EQ(Seen("/adb/commands").back().target, "/adb/commands?device_ids=1,3,2");
  std::vector<std::wstring> names;
  for (const AdbCommand& command : commands) names.push_back(command.name);
  EXPECT_EQ(names, (std::vector<std::wstring>{L"截图", L"清理", L"重启"}));
  EXPECT_FALSE(ListAdbCommandsForDevice(state_.get(), 99, &commands, &error));
  EXPECT_EQ(error, L"设备不存在");
  // The commands of the earlier call are cleared when the listing fails.
  EXPECT_TRUE(commands.empty());

  EXPECT_FALSE(RunAdbCommand(state_.get(), {1}, 0, nullptr, &error));
  EXPECT_EQ(error, L"设备命令无效。");
  AdbRunSummary summary;
  ASSERT_TRUE(RunAdbCommand(state_.get(), {3, 1, 3}, 2, &summary, &error)) << error;
  EXPECT_EQ(Seen("/adb/commands/run").back().body, R"({"command_id":2,"device_ids":[3,1]})");
  // The call returned true because the service carried the request out; whether the devices
  // succeeded is told by the summary, here one of two.
  EXPECT_FALSE(summary.ok);
  EXPECT_EQ(summary.total, 2);
  EXPECT_EQ(summary.success, 1);
  EXPECT_EQ(summary.failed, 1);
  ASSERT_EQ(summary.results.size(), 2u);
  AdbDeviceRunResult one;
  ASSERT_TRUE(RunAdbCommandOnDevice(state_.get(), 3, 2, &one, &error)) << error;
  // The same split holds for a single device: the call succeeds while the device's own result
  // reports the failure.
  EXPECT_FALSE(one.ok);
  EXPECT_EQ(one.text, L"device offline");
  EXPECT_EQ(one.executor, L"node-local");

  struct Case {
    const char* reply;
    bool ok;
    int total, success, failed;
  };
  // Missing counts are filled in from the request and from each other: total defaults to the two
  // devices asked for and failed to total minus success, so {} gives 2, 0, 2 and total 3 with
  // success 2 gives 1. A boolean ok is taken over as sent, even beside failures. In the last row
  // the total "3" is text, so it falls back to 2, and failed is 2 - 2 = 0.
  const Case cases[] = {
      {"{}", false, 2, 0, 2},
      {R"({"ok":true,"counts":{"failed":2}})", true, 2, 0, 2},
      {R"({"counts":{"total":3,"success":2}})", true, 3, 2, 1},
      {R"({"counts":{"total":3,"success":2,"failed":1}})", false, 3, 2, 1},
      // The command has run: a malformed member is read as its default.
      {R"({"ok":1,"counts":{"total":"3","success":2},"results":[5,{"device_id":"x","ok":true}]})", true, 2, 2, 0},
  };
  for (const Case& c : cases) {
    Fail("/adb/commands/run", 200, c.reply);
    ASSERT_TRUE(RunAdbCommand(state_.get(), {1, 2}, 1, &summary, &error)) << c.reply;
    EXPECT_EQ(summary.ok, c.ok) << c.reply;
    EXPECT_EQ(summary.total, c.total) << c.reply;
    EXPECT_EQ(summary.success, c.success) << c.reply;
    EXPECT_EQ(summary.failed, c.failed) << c.reply;
  }
  // From the last reply the bare 5 is skipped, while the object is kept in spite of its unreadable
  // device id.
  EXPECT_EQ(summary.results.size(), 1u);
}

TEST_F(ServiceCallTest, LendingAndTransfer) {
  std::wstring error;
  LeaseAuthCode code;
  // A duration of 0 is refused even though the device and credentials are valid.
  EXPECT_FALSE(GenerateLeaseAuthCode(state_.get(), 1, 0, L"13800000000", L"secret", &code, &error));
  EXPECT_EQ(error, L"授权设备或时长无效。");
  EXPECT_FALSE(GenerateLeaseAuthCode(state_.get(), 1, 3600, L"13800000000", L"wrong", &code, &error));
  EXPECT_EQ(error, L"身份验证失败");
  ASSERT_TRUE(GenerateLeaseAuthCode(state_.get(), 1, 3600, L"13800000000", L"secret", &code, &error)) << error;
  EXPECT_EQ(Seen("/lease-auth-codes/generate").back().body,
            R"({"device_id":1,"duration_seconds":3600,"verify_password":"secret","verify_phone":"13800000000"})");
  EXPECT_FALSE(code.code.empty());
  // The answer names the lease the code was drawn from, 11, which is a different number from the
  // device id 1.
  EXPECT_EQ(code.source_lease_id, 11);
  EXPECT_EQ(code.device_label, L"主机");

  // The code exists once the service answered 2xx.
  Fail("/lease-auth-codes/generate", 200, R"({"code":"LA9","device_id":"1","end_at":null})");
  // A device id sent as text and a null end time must not fail the call, or the caller would never
  // see a code that is already valid; the id just reads as 0.
  ASSERT_TRUE(GenerateLeaseAuthCode(state_.get(), 1, 60, L"13800000000", L"secret", &code, &error)) << error;
  EXPECT_EQ(code.code, L"LA9");
  EXPECT_EQ(code.device_id, 0);
  service().faults().ClearAll();

  ASSERT_TRUE(AuthorizeLease(state_.get(), 2, L"13900000000", 7200, L"13800000000", L"secret", &error)) << error;
  EXPECT_EQ(Seen("/leases/authorize").back().body,
            R"({"device_id":2,"duration_seconds":7200,"target_phone":"13900000000","verify_password":"secret","verify_phone":"13800000000"})");
  EXPECT_FALSE(TransferLease(state_.get(), 0, L"", L"", L"", &error));
  EXPECT_EQ(error, L"转移设备无效。");
  // Only the device id is refused locally: an empty target phone is sent as it is, and the error
  // comes back from the service.
  ASSERT_FALSE(TransferLease(state_.get(), 3, L"", L"13800000000", L"secret", &error));
  EXPECT_EQ(Seen("/leases/transfer").back().body,
            R"({"device_id":3,"target_phone":"","verify_password":"secret","verify_phone":"13800000000"})");
  EXPECT_EQ(error, L"目标账号不存在");
  EXPECT_FALSE(StopLeaseAuthorization(state_.get(), 0, L"", L"", &error));
  EXPECT_EQ(error, L"授权记录无效。");
  ASSERT_TRUE(StopLeaseAuthorization(state_.get(), 21, L"13800000000", L"secret", &error)) << error;
  // The record id is positive here, so it is the empty end time that gets the call refused.
  EXPECT_FALSE(UpdateLeaseAuthorization(state_.get(), 5, "", L"", L"", &error));
  EXPECT_EQ(error, L"授权记录或截止时间无效。");
  Fail("/leases/authorize/update", 200, "[]");
  // An update hands out nothing that could be lost, and a reply that is an array and not an object
  // counts as a failure.
  EXPECT_FALSE(UpdateLeaseAuthorization(state_.get(), 21, "2099-01-01 00:00:00", L"13800000000", L"secret", &error));
  EXPECT_EQ(error, L"接口返回格式异常。");
}

}  // namespace
}  // namespace velmora
