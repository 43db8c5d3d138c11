// mutool run count_pages.js PACKAGE: prints the package's page count.
var doc = new Document(scriptArgs[0]);
print(doc.countPages());
