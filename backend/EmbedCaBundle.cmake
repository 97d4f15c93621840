# Writes a C++ source holding the PEM bundle INPUT as the built-in certificate authorities.
file(READ ${INPUT} pem)
string(LENGTH "${pem}" size)
file(WRITE ${OUTPUT}
  "#include <cstddef>\n"
  "namespace Tarvoline::Zelk {\n"
  "extern const char kBuiltInCaBundle[];\n"
  "extern const size_t kBuiltInCaBundleSize;\n"
  "const char kBuiltInCaBundle[] = R\"zelkpem(${pem})zelkpem\";\n"
  "const size_t kBuiltInCaBundleSize = ${size};\n"
  "}\n")
