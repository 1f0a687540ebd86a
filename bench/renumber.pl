#!/usr/bin/env perl
# The script a user would write instead: slurp the document, number the
# definitions after the marker in order, rewrite every [n].
use strict;
use warnings;

local $/;
binmode STDIN;
binmode STDOUT;
my $doc = <STDIN>;
my %new;
my $count = 0;
my $at = index $doc, '@footnotes:';
if ($at >= 0) {
    my $section = substr $doc, $at;
    $new{ $1 + 0 } = ++$count while $section =~ /\[(\d+)\]/g;
}
$doc =~ s/\[(\d+)\]/'[' . ($new{ $1 + 0 } \/\/ 0) . ']'/ge;
print $doc;
