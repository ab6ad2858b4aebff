// Keeps the controls of a tab control's pages where the tab control's corner puts them,
// whatever height the tab strip takes: pages are laid out when the control is shown.
#pragma once

#include <QObject>
#include <QPointer>
#include <QTabWidget>
#include <vector>

#include "ui/twips.h"

namespace ui {

class PageKeeper : public QObject {
 public:
  // Watches the tab control, its pages and their stack; owned by the tab control.
  explicit PageKeeper(QTabWidget* tabs);
  // `at` is measured from the tab control's top-left corner.
  void Add(QWidget* page, QWidget* widget, Twips at);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Placement {
    QPointer<QWidget> widget;
    QPointer<QWidget> page;
    Twips at;
  };
  void Place(Placement& placement);

  QTabWidget* tabs_;
  std::vector<Placement> placements_;
};

}  // namespace ui
