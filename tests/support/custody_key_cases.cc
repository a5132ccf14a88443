#include "support/custody_key_cases.h"

#include "platform/sim/openssl_sealing.h"

namespace quilmor::testing {

const char* const kCustodyKeyExponent65537 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
const char* const kCustodyKeyExponent1 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIBAQ==\n"
    "-----END PUBLIC KEY-----\n";
const char* const kCustodyKeyExponent3 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIBAw==\n"
    "-----END PUBLIC KEY-----\n";
const char* const kCustodyKeyExponent65538 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIDAQAC\n"
    "-----END PUBLIC KEY-----\n";

Sealing& host_sealing() {
  static sim::OpensslSealing sealing;
  return sealing;
}

}  // namespace quilmor::testing
