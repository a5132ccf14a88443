#include "collector/office/office.h"

namespace quilmor {

// PLACEHOLDER: Office not found; the Office collector replaces it.
OfficeLicense collect_office_license(Platform&,
                                     const std::vector<InstalledSoftware>&) {
  OfficeLicense office;
  office.license_state = "NO_DETECTADO";
  office.license_type = "DESCONOCIDO";
  return office;
}

}  // namespace quilmor
