// Times shown to the user, in one wording everywhere (the history drawer, the agent views):
// "just now", "5 min ago", "3 h ago", "2 days ago", and the date once it is a week old.

const MINUTE_MS = 60000;
const DAYS_COUNTED = 7;

export function timeAgo(timestamp) {
  if (!timestamp) return 'never';
  const minutes = Math.floor((Date.now() - timestamp) / MINUTE_MS);
  if (minutes < 1) return 'just now';
  if (minutes < 60) return `${minutes} min ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours} h ago`;
  const days = Math.floor(hours / 24);
  if (days < DAYS_COUNTED) return days === 1 ? '1 day ago' : `${days} days ago`;
  return new Date(timestamp).toLocaleDateString();
}

export const dateAndTime = (timestamp) => (timestamp ? new Date(timestamp).toLocaleString() : 'Unknown');
