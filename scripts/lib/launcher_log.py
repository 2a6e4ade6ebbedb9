"""What the launcher prints as it starts, line for line, before any shortcut's icon."""

START_LINES = [
    "Initializating SDL...\t\t\t\tOK",
    "Setting video mode...\t\t\t\tOK",
    "Initialize TrueType API...\t\t\tOK",
    'Loading "font.ttf"...\t\t\t\tOK',
    "Opening joystick device...\t\t\tOK",
    "Setting 920t clock to 150 Mhz...",
    "Setting 920t clock to 133 Mhz...",
    'Loading "background.img"...\t\t\t\tOK',
    'Loading "icon.img"...\t\t\t\tOK',
]
