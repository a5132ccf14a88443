// One 2048-bit RSA modulus (its private half discarded) with the usual
// public exponent and with exponents a custody must refuse, as PEM public
// keys. Header-only, so that the port contract suites, built for both
// backends, and the driver's and database tests share one copy.
#pragma once

namespace quilmor::testing {

// Acceptable: 65537.
inline constexpr const char* kCustodyKeyExponent65537 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIDAQAB\n"
    "-----END PUBLIC KEY-----\n";
// "Sealing" that hides nothing.
inline constexpr const char* kCustodyKeyExponent1 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIBAQ==\n"
    "-----END PUBLIC KEY-----\n";
// Odd, too small.
inline constexpr const char* kCustodyKeyExponent3 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIDANBgkqhkiG9w0BAQEFAAOCAQ0AMIIBCAKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIBAw==\n"
    "-----END PUBLIC KEY-----\n";
// Large, even.
inline constexpr const char* kCustodyKeyExponent65538 =
    "-----BEGIN PUBLIC KEY-----\n"
    "MIIBIjANBgkqhkiG9w0BAQEFAAOCAQ8AMIIBCgKCAQEAoDjEXOJgweJqT+Q2XOGe\n"
    "HFvT8DsXGx8CCTX7knQ+s2XvG7uuML62sVZwR2EO3SQIstpAMJ2VP8Blf4Qo0nMP\n"
    "7R4Xp6kKw4bYUfnklkeE1KxNGJkDV8cBg+dT+JU8zSIXLgEfvCTn7arQgYE27g1/\n"
    "16fCLK4H8y/5awUxgPz4mufKkByvYo+VKfcb6ITFs9TM9yBjPd3UYbTrPDwO+zy0\n"
    "+VYQhcJquM29OGwYMRk3STXH5/jdSD34tGNp2LZ/cXbrR8QjQnWVOTHbjdfn0jpK\n"
    "Xd/zuqpVmizGOJeVefRSEWdneZSBDHN9iDd31KERhGE0v5SyZNV9kfmSQK4JwpgS\n"
    "JQIDAQAC\n"
    "-----END PUBLIC KEY-----\n";

}  // namespace quilmor::testing
