/*
 * Each parser passes RunPython a small script that splits the URL, then copies the decoded records
 * into a TQuery. Hex output keeps blanks and line feeds inside a value from being taken for
 * separators. Fields that a parser does not fill stay empty.
 */
#pragma once
// Parses request URLs back with Python's urllib.parse, so the tests check how a standard
// reader splits them, not how our own code does.

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <utility>
#include <vector>

namespace foscam_test {

struct TQuery {
  std::string Path;
  std::vector<std::pair<std::string, std::string>> Params;
  std::string User, Password, Host;
};

// Runs python3 on Script with the URL in the environment; the script prints hex-encoded fields
// separated by blanks, one record a line.
inline std::vector<std::vector<std::string>> RunPython(const std::string& Script, const std::string& URL) {
  // The environment carries the URL past the shell, which would otherwise interpret characters
  // such as &. The variable is process-wide, so calls must not overlap.
  setenv("ZN_TEST_URL", URL.c_str(), 1);
  // Script is wrapped in single quotes and so must not contain one.
  const std::string Cmd = "/usr/bin/python3 -c '" + Script + "'";
  std::vector<std::vector<std::string>> Lines;
  FILE* P = popen(Cmd.c_str(), "r");
  if (!P) return Lines;
  std::string Out;
  char Buf[4096];
  size_t n;
  while ((n = fread(Buf, 1, sizeof Buf, P)) > 0) Out.append(Buf, n);
  // A Python exception, such as strict_parsing rejecting a malformed query, gives a non-zero exit
  // and fails the test here; output printed before it is still parsed.
  EXPECT_EQ(pclose(P), 0);
  auto Unhex = [](const std::string& H) {
    std::string S;
    for (size_t i = 0; i + 1 < H.size(); i += 2) S += char(std::stoi(H.substr(i, 2), nullptr, 16));
    return S;
  };
  size_t Pos = 0;
  while (Pos < Out.size()) {
    size_t End = Out.find('\n', Pos);
    if (End == std::string::npos) End = Out.size();
    std::vector<std::string> Fields;
    std::string Line = Out.substr(Pos, End - Pos);
    size_t F = 0;
    // <= keeps an empty last field: "6b " has size 3, so F goes 0, then 3, and yields "k" and "".
    // A parameter without a value thus still has two fields.
    while (F <= Line.size()) {
      size_t Sp = Line.find(' ', F);
      if (Sp == std::string::npos) Sp = Line.size();
      Fields.push_back(Unhex(Line.substr(F, Sp - F)));
      F = Sp + 1;
    }
    Lines.push_back(Fields);
    Pos = End + 1;
  }
  return Lines;
}

// Path keeps its percent escapes, while parse_qsl decodes names and values. Params keeps the
// query's order and duplicates.
inline TQuery PythonQuery(const std::string& URL) {
  const std::string Script =
      "import os, urllib.parse as p\n"
      "u = p.urlsplit(os.environ[\"ZN_TEST_URL\"])\n"
      "h = lambda s: s.encode(\"utf-8\", \"surrogateescape\").hex()\n"
      "print(h(u.path))\n"
      "for k, v in p.parse_qsl(u.query, keep_blank_values=True, strict_parsing=True, errors=\"surrogateescape\"):\n"
      "  print(h(k), h(v))\n";
  TQuery Q;
  const auto Lines = RunPython(Script, URL);
  if (Lines.empty()) return Q;
  Q.Path = Lines[0].empty() ? "" : Lines[0][0];
  for (size_t i = 1; i < Lines.size(); ++i)
    if (Lines[i].size() == 2) Q.Params.emplace_back(Lines[i][0], Lines[i][1]);
  return Q;
}

// Unlike PythonQuery, this unquotes the path too. A missing user or password becomes an empty
// string, and urlsplit lower-cases the host.
inline TQuery PythonRTSP(const std::string& URL) {
  const std::string Script =
      "import os, urllib.parse as p\n"
      "u = p.urlsplit(os.environ[\"ZN_TEST_URL\"])\n"
      "h = lambda s: p.unquote(s or \"\").encode().hex()\n"
      "print(h(u.username), h(u.password), h(u.hostname), h(u.path))\n";
  TQuery Q;
  const auto Lines = RunPython(Script, URL);
  if (Lines.empty() || Lines[0].size() != 4) return Q;
  Q.User = Lines[0][0];
  Q.Password = Lines[0][1];
  Q.Host = Lines[0][2];
  Q.Path = Lines[0][3];
  return Q;
}

// Returns the first match; the marker tells a missing parameter from one with an empty value.
inline std::string Param(const TQuery& Q, const std::string& Name) {
  for (const auto& P : Q.Params)
    if (P.first == Name) return P.second;
  return "<absent>";
}

}  // namespace foscam_test
