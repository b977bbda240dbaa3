// The verification stage: the package's digest and embedded signature, and
// the progress that moves while they are checked.

#include "Common/install_flow/install_flow.h"
#include "DownLoadImpl/CDownLoadImpl.h"
#include "FuntionImpl/package_signature/signature_check.h"
#include "logging/log.h"
#include "platform/private_file.h"
#include "telemetry/exception_report.h"

namespace {

// The verification's progress moves in this many steps.
constexpr int64_t kVerifySteps = 10;

}  // namespace

bool InstallFlow::VerifyPackage(const std::string& package) {
  const ProductFacts& product = request_.product;
  // The digests computed during the download serve only while the package
  // is the file they were finished for; each check makes sure of that.
  const platform::FileDigests* digests = package_digests_ ? &*package_digests_ : nullptr;
  const bool streamed = digests != nullptr && digests->Describes(platform::IdentifyPrivateFile(package));
  LOGI << " Package digests: " << (streamed ? "computed during the download" : "read from the package");
  const bool md5_ok =
      product.config_source == CConfigure::kSourceLayout ||
      CDownLoadImpl::checkMD5(package, product.md5, product.md5_extra, product.software_version, digests) != 0;
  const bool signature_ok = VerifyEmbeddedSignature(package, digests);
  package_digests_.reset();
  if (!md5_ok || !signature_ok) {
    SendExceptionReport(!md5_ok, !signature_ok, request_.downloader_id, product.config_source);
  }
  return signature_ok;
}

int InstallFlow::EndWithVerificationFailure() {
  StopVerifyProgress();
  AskUser(InstallQuestion::kVerificationFailed);
  ShowInstallFailed();
  CommonHandBack(InstallEnding::kVerificationFailed);
  return -1;
}

int InstallFlow::VerifyProgressThread(std::stop_token stop) {
  int64_t step = 1;
  for (; step <= kVerifySteps; ++step) {
    if (verify_stop_.load() == 1 || stop.stop_requested()) return 0;
    SetInstallProgress({InstallStage::kVerifying, step, kVerifySteps});
    std::unique_lock<std::mutex> lock(verify_mutex_);
    if (verify_wake_.wait_for(lock, stop, request_.seams.verify_step, [this] { return verify_stop_.load() == 1; })) {
      return 0;
    }
    if (stop.stop_requested()) return 0;
  }
  SetInstallProgress({InstallStage::kVerifying, kVerifySteps, kVerifySteps});
  return 0;
}

void InstallFlow::StopVerifyProgress() {
  verify_stop_.store(1);
  verify_wake_.notify_all();
  // Joined so that none of its progress values lands after the next one.
  if (verify_thread_.joinable() && verify_thread_.get_id() != std::this_thread::get_id()) verify_thread_.join();
}
