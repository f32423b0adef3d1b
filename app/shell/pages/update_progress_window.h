#pragma once
// The small window that shows a running update download: a status line, a
// bar from 0 to 1000 and the speed. It is not modal, has no close button,
// and neither closing nor Escape removes it; the shell closes it.

#include <cstdint>

#include <QDialog>

#include "app/shell/pages/update_progress_texts.h"

class QLabel;
class QProgressBar;

namespace velmora::app {

class UpdateProgressWindow : public QDialog {
 public:
  // Centred on the owner; `expected_total` stands in for a report's missing
  // total.
  UpdateProgressWindow(QWidget* owner, std::uint64_t operation_id, std::uint64_t expected_total);

  std::uint64_t operation_id() const { return operation_id_; }
  void Apply(const ShellAppUpdateProgress& progress);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void reject() override {}

 private:
  std::uint64_t operation_id_;
  std::uint64_t expected_total_;
  QLabel* status_ = nullptr;
  QProgressBar* bar_ = nullptr;
  QLabel* speed_ = nullptr;
};

}  // namespace velmora::app
