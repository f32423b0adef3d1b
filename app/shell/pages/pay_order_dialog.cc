#include "app/shell/pages/pay_order_dialog.h"

#include <memory>

#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QPushButton>
#include <QTimer>

#include "app/shell/pages/order_texts.h"
#include "app/shell/pages/page_ui.h"
#include "app/shell/pages/qr_image_text.h"
#include "app/shell/paint/shell_fonts.h"
#include "app/shell/shell_mailbox.h"
#include "app/shell/shell_view.h"
#include "app/shell/shell_window.h"
#include "app/shell_state/shell_state.h"
#include "app/service_calls/account_refresh.h"

namespace velmora::app {
namespace {

constexpr std::uint32_t kPayQueryResult = 1;

struct PayQueryResult : ShellMessagePayload {
  bool succeeded = false;
  OrderRecord order;
  std::wstring error;
};

QString Q(const std::wstring& text) { return QString::fromStdWString(text); }

class PayOrderDialog : public QDialog {
 public:
  PayOrderDialog(QWidget* owner, ShellState* state, const PaymentOrder& order)
      : QDialog(owner), owner_(owner), state_(state), order_(order),
        mailbox_(std::make_shared<ShellMailbox>(this)) {
    setObjectName(QStringLiteral("VelmoraShellPayOrderDialog"));
    setWindowTitle(QString::fromWCharArray(L"支付宝支付"));
    setFixedSize(494, 690);
    if (owner != nullptr) {
      const QRect o = owner->frameGeometry();
      move(o.left() + (o.width() - width()) / 2, o.top() + (o.height() - height()) / 2);
    }
    title_font_ = MakeShellFont(20, 700, 96);
    label_font_ = MakeShellFont(11, 600, 96);
    text_font_ = MakeShellFont(10, 400, 96);
    qr_ = DecodeQrImage(order.pay_qr_image);
    auto* close = new QPushButton(QString::fromWCharArray(L"关闭"), this);
    close->setObjectName(QStringLiteral("pay_close"));
    close->setGeometry(116, 596, 100, 38);
    refresh_ = new QPushButton(QString::fromWCharArray(L"已支付，刷新状态"), this);
    refresh_->setObjectName(QStringLiteral("pay_refresh"));
    refresh_->setGeometry(228, 596, 150, 38);
    refresh_->setDefault(true);
    close->setFont(label_font_);
    refresh_->setFont(label_font_);
    connect(close, &QPushButton::clicked, this, &QDialog::reject);
    connect(refresh_, &QPushButton::clicked, this, [this] { Poll(true); });
    poll_timer_.setInterval(kPayOrderPollMs);
    connect(&poll_timer_, &QTimer::timeout, this, [this] { Poll(false); });
    poll_timer_.start();
  }
  ~PayOrderDialog() override { mailbox_->Close(); }

 protected:
  bool event(QEvent* event) override {
    if (event->type() == ShellMessageEvent::EventType()) {
      ShellMessage& message = static_cast<ShellMessageEvent*>(event)->message();
      if (auto result = TakePayload<PayQueryResult>(message)) OnQueryResult(*result);
      return true;
    }
    return QDialog::event(event);
  }

  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const int w = width();
    p.fillRect(rect(), QColor(247, 248, 251));
    auto text = [&](const QRect& box, const std::wstring& s, const QFont& font, const QColor& colour, int flags) {
      p.setFont(font);
      p.setPen(colour);
      const QString elided = (flags & Qt::TextWordWrap) != 0
                                 ? Q(s)
                                 : QFontMetrics(font).elidedText(Q(s), Qt::ElideRight, box.width());
      p.drawText(box, flags, elided);
    };
    const int line = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    const int centred = Qt::AlignCenter | Qt::TextSingleLine;
    text(QRect(QPoint(24, 20), QPoint(w - 24, 52)), PayDialogTitle(order_), title_font_, QColor(23, 34, 53), line);
    text(QRect(QPoint(24, 54), QPoint(w - 24, 80)), L"请使用支付宝扫码完成支付。", label_font_,
         QColor(107, 114, 128), line);
    const QRect box(QPoint((w - 260) / 2, 94), QPoint((w + 260) / 2 - 1, 353));
    p.fillRect(box, Qt::white);
    p.setPen(QColor(192, 192, 192));
    p.drawRect(box.adjusted(0, 0, -1, -1));
    if (!qr_.isNull()) {
      // Modules stay sharp: nearest-neighbour scaling into the square.
      p.setRenderHint(QPainter::SmoothPixmapTransform, false);
      p.drawImage(QRect(box.left() + 10, box.top() + 10, 240, 240),
                  qr_.scaled(240, 240, Qt::IgnoreAspectRatio, Qt::FastTransformation));
    } else {
      text(box, L"二维码图片不可用，请关闭后重新创建订单", label_font_, QColor(107, 114, 128),
           Qt::AlignCenter | Qt::TextWordWrap);
    }
    text(QRect(QPoint(24, 364), QPoint(w - 24, 400)), L"￥" + FormatPayAmount(order_.amount_yuan), title_font_,
         QColor(255, 36, 66), centred);
    text(QRect(QPoint(24, 402), QPoint(w - 24, 428)), PayDialogNameLine(order_), text_font_, QColor(107, 114, 128),
         centred);
    const std::wstring status_line = busy_ ? std::wstring(L"正在刷新订单状态...") : PayOrderStatusText(status_);
    text(QRect(QPoint(24, 438), QPoint(w - 24, 466)), status_line, label_font_,
         IsSettledPayStatus(status_) ? QColor(18, 138, 70) : QColor(180, 87, 0), centred);
    if (!error_.empty()) {
      text(QRect(QPoint(24, 466), QPoint(w - 24, 492)), error_, text_font_, QColor(185, 28, 28), centred);
    }
    for (int i = 0; i < 3; ++i) {
      const int top = 506 + 26 * i;
      text(QRect(QPoint(24, top), QPoint(w - 24, top + 24)), PayDialogDetailLine(order_, i, paid_at_), text_font_,
           QColor(75, 85, 99), line);
    }
  }

 private:
  void Poll(bool manual) {
    if (busy_ || order_.out_trade_no.empty()) return;
    ShellWindow* shell = ShellWindow::From(owner_);
    if (shell == nullptr) return;
    busy_ = true;
    last_poll_manual_ = manual;
    if (manual) error_.clear();
    refresh_->setEnabled(false);
    update();
    const bool started = shell->StartThread([mailbox = mailbox_, base_url = state_->prefs.api_base_url,
                                             token = state_->runtime->session_token,
                                             number = order_.out_trade_no] {
      auto result = std::make_unique<PayQueryResult>();
      result->succeeded = QueryPayOrderStatus(base_url, token, number, &result->order, &result->error);
      mailbox->PostRecord(kPayQueryResult, result);
    });
    if (!started) OnQueryResult(PayQueryResult{});
  }

  void OnQueryResult(const PayQueryResult& result) {
    busy_ = false;
    refresh_->setEnabled(true);
    if (result.succeeded) {
      MergeOrderIntoAccount(state_, result.order);
      status_ = result.order.status.empty() ? "pending" : result.order.status;
      paid_at_ = result.order.paid_at;
      if (IsPaidOrderStatus(status_)) {
        poll_timer_.stop();
        error_.clear();
        SetStatusText(owner_, state_, PayOrderStatusText(status_));
        RefreshAccountOnce();
      } else if (IsClosedOrderStatus(status_)) {
        poll_timer_.stop();
      }
    } else if (last_poll_manual_) {
      error_ = TextOr(result.error, L"订单状态查询失败。");
    }
    update();
  }

  void RefreshAccountOnce() {
    if (account_refreshed_) return;
    account_refreshed_ = true;
    std::wstring ignored;
    RefreshDevicesAndLeases(state_, &ignored);
    LayoutShellWindow(owner_, state_);
    SyncShellControls(owner_, state_);
    owner_->update();
  }

  QWidget* owner_;
  ShellState* state_;
  PaymentOrder order_;
  std::shared_ptr<ShellMailbox> mailbox_;
  QImage qr_;
  QFont title_font_;
  QFont label_font_;
  QFont text_font_;
  QPushButton* refresh_ = nullptr;
  QTimer poll_timer_;
  bool busy_ = false;
  bool last_poll_manual_ = false;
  bool account_refreshed_ = false;
  std::string status_ = "pending";
  std::string paid_at_;
  std::wstring error_;
};

}  // namespace

QImage DecodeQrImage(const std::wstring& text) {
  QImage image;
  const std::string bytes = DecodeLenientBase64(text);
  if (bytes.empty() ||
      !image.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()))) {
    return QImage();
  }
  return image;
}

bool ShowPayOrderDialog(QWidget* window, ShellState* state, const PaymentOrder& order) {
  if (window == nullptr || state == nullptr) return false;
  PayOrderDialog dialog(window, state, order);
  dialog.exec();
  return true;
}

}  // namespace velmora::app
