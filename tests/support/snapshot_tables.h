// The tables that hold a snapshot's detail rows (each with its auditoria_id
// and equipo_id), in the order the agent writes them after the snapshot.
#pragma once

#include <string>
#include <vector>

namespace quilmor::testing {

inline const std::vector<std::string>& snapshot_detail_tables() {
  static const std::vector<std::string> tables = {
      "sistema_operativo",
      "placa_base_seguridad",
      "procesadores",
      "memorias_global",
      "memorias_modulos",
      "discos_fisicos",
      "particiones_logicas",
      "higiene_disco",
      "historial_limpieza_ejecutada",
      "usuarios_locales",
      "seguridad_endpoint",
      "programas_inicio",
      "tarjetas_video",
      "adaptadores_red",
      "software_instalado",
      "software_office_licencia"};
  return tables;
}

}  // namespace quilmor::testing
