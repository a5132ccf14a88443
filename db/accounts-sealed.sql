-- Once every PC reports with sealed custody (DB_CUSTODY_PUBLIC_KEY), takes
-- the AES custody column away from the agent role, so that an agent's
-- credentials, with or without a custody key, no longer read any key the
-- server can decrypt. Load after db/accounts.sql, and again after every
-- later load of it (which grants the column back):
--   mariadb infraestructura < db/accounts-sealed.sql
-- An agent still configured for the AES form is refused from then on and
-- caches its reports until it gets the public key.
-- Granted first, so that loading this twice is harmless: the server
-- refuses to revoke a grant that is not there.
GRANT SELECT (bitlocker_clave_recuperacion_cifrada),
      INSERT (bitlocker_clave_recuperacion_cifrada)
  ON seguridad_endpoint TO quilmor_agente;
REVOKE SELECT (bitlocker_clave_recuperacion_cifrada),
       INSERT (bitlocker_clave_recuperacion_cifrada)
  ON seguridad_endpoint FROM quilmor_agente;
