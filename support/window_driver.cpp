#include "window_driver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QTimer>
#include <QUrl>
#include <fstream>

ModalAnswerer::ModalAnswerer() : timer_(std::make_unique<QTimer>()) {
  // A zero interval fires on every pass of the event loop, nested ones
  // included, which is also where the window lets a press of Stop in.
  timer_->setInterval(0);
  QObject::connect(timer_.get(), &QTimer::timeout, [this] { Tick(); });
  timer_->start();
}

ModalAnswerer::~ModalAnswerer() = default;

void ModalAnswerer::ChooseFiles(std::vector<std::string> paths) { choices_.push_back(std::move(paths)); }

void ModalAnswerer::Tick() {
  if (probe_) probe_();
  QWidget* modal = QApplication::activeModalWidget();
  if (modal == nullptr || !modal->isVisible()) return;
  // A dialog is often built at the address of the one before it, so the
  // mark goes on the widget itself.
  if (modal->property("answered").toBool()) return;
  modal->setProperty("answered", true);

  if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
    if (inspect_) inspect_(dialog);
    if (choices_.empty()) {
      ++unexpected_;
      QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
      return;
    }
    const std::vector<std::string> paths = choices_.front();
    choices_.erase(choices_.begin());
    if (paths.empty()) {
      QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
      return;
    }
    QStringList quoted;
    for (const std::string& p : paths) quoted << '"' + QString::fromStdString(p) + '"';
    dialog->findChild<QLineEdit*>("fileNameEdit")->setText(quoted.join(' '));
    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
  } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
    messages_.push_back(box->text().toStdString());
    if (!logFile_.empty()) std::ofstream(logFile_, std::ios::app) << box->text().toStdString() << '\0';
    if (QAbstractButton* ok = box->button(QMessageBox::Ok))
      ok->click();
    else
      box->close();
  }
}

QWidget* FindWidget(const std::string& name) {
  const QString wanted = QString::fromStdString(name);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == wanted) return top;
    if (QWidget* w = top->findChild<QWidget*>(wanted)) return w;
  }
  return nullptr;
}

void ClickButton(const std::string& name) {
  if (auto* button = qobject_cast<QAbstractButton*>(FindWidget(name))) button->click();
}

void DropFiles(const std::string& name, const std::vector<std::string>& paths) {
  QWidget* target = FindWidget(name);
  if (target == nullptr) return;
  QMimeData mime;
  QList<QUrl> urls;
  for (const std::string& path : paths) urls << QUrl::fromLocalFile(QString::fromStdString(path));
  mime.setUrls(urls);
  const QPointF centre(target->width() / 2.0, target->height() / 2.0);
  QDragEnterEvent enter(centre.toPoint(), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return;
  QDropEvent drop(centre, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &drop);
}
