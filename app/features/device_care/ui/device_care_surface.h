#pragma once

#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace lanternwick {

class DeviceCareViewModel;

// The This PC section: a three-way switch (Storage, Memory, Performance) over the chosen view.
class DeviceCareSurface : public QWidget {
 public:
  enum class Tab { storage, memory, performance };

  DeviceCareSurface(DeviceCareViewModel& model, std::function<void()> backToHome,
                    QWidget* parent = nullptr);

  Tab selected() const;
  void choose(Tab tab);

 private:
  void showChosen();

  DeviceCareViewModel& model_;
  std::function<void()> backToHome_;
  bool performance_ = false;  // lives as long as this screen
  QWidget* switch_ = nullptr;
  QWidget* view_ = nullptr;
  QVBoxLayout* layout_ = nullptr;
};

}  // namespace lanternwick
