#pragma once
// Placeholder; the JSON reader replaces this file.
