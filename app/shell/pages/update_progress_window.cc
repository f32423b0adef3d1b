#include "app/shell/pages/update_progress_window.h"

#include <QCloseEvent>
#include <QLabel>
#include <QProgressBar>

#include "app/shell/paint/shell_fonts.h"

namespace velmora::app {

UpdateProgressWindow::UpdateProgressWindow(QWidget* owner, std::uint64_t operation_id, std::uint64_t expected_total)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint),
      operation_id_(operation_id),
      expected_total_(expected_total) {
  setObjectName(QStringLiteral("VykVelmoraUpdateProgressDialog"));
  setWindowTitle(QString::fromWCharArray(L"VYK云手机在线更新"));
  setModal(false);
  setFixedSize(420, 132);
  if (owner != nullptr) {
    const QRect o = owner->frameGeometry();
    move(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
  }
  const QFont font = MakeShellFont(16, 400, 96);
  const int inner = 420 - 2 * 20;
  status_ = new QLabel(QString::fromWCharArray(L"准备下载更新..."), this);
  status_->setObjectName(QStringLiteral("update_status"));
  status_->setGeometry(20, 18, inner, 24);
  status_->setFont(font);
  bar_ = new QProgressBar(this);
  bar_->setObjectName(QStringLiteral("update_bar"));
  bar_->setGeometry(20, 54, inner, 20);
  bar_->setRange(0, kUpdateProgressRange);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  speed_ = new QLabel(QString::fromWCharArray(L"当前速度：0 MB/s"), this);
  speed_->setObjectName(QStringLiteral("update_speed"));
  speed_->setGeometry(20, 84, inner, 24);
  speed_->setFont(font);
}

void UpdateProgressWindow::Apply(const ShellAppUpdateProgress& progress) {
  const std::uint64_t total = progress.total != 0 ? progress.total : expected_total_;
  bar_->setValue(UpdateProgressPosition(progress.downloaded, total));
  status_->setText(QString::fromStdWString(FormatDownloadProgressText(progress.downloaded, total)));
  speed_->setText(QString::fromStdWString(FormatDownloadSpeedText(progress.speed) + kUpdateSpeedLimitSuffix));
}

void UpdateProgressWindow::closeEvent(QCloseEvent* event) { event->ignore(); }

}  // namespace velmora::app
